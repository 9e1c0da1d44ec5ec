// How long the main window's event loop is kept waiting while the window uploads one big file to a
// till and downloads another, driven only through what the operator does (a double click on a row):
//   quorral_window_latency PORT TILL_FOLDER PC_FOLDER UPLOAD_NAME DOWNLOAD_NAME
// PC_FOLDER/UPLOAD_NAME goes to the till serving TILL_FOLDER on 127.0.0.1:PORT, then
// TILL_FOLDER/DOWNLOAD_NAME comes back into PC_FOLDER. During each transfer a 10 ms timer measures
// how late it fires, and an event posted again each time it arrives measures how long it waited in
// the queue. Each copy is compared byte for byte with its source once the timing is over; a transfer
// that failed, or that the window said anything about, is reported as a failure instead of figures.
#include "common/Dialogs.h"
#include "main/Main.h"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QEventLoop>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QStringList>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using namespace quorral;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto TimerInterval = std::chrono::milliseconds(10);
// Once the window's long operations keep its loop running, no wait should be longer than this.
constexpr double GoalMs = 100;

double Milliseconds(Clock::duration span)
{
    return std::chrono::duration<double, std::milli>(span).count();
}

// Answers every question with Yes, as an operator who wants the transfer would, and keeps every
// text the window shows: any message during a transfer means it did not go through.
class CRecordingDialogs final : public CDialogs
{
public:
    void ShowMessage(const QString& text) override { FMessages.push_back(text); }
    QMessageBox::StandardButton AskYesNo(const QString&, const QString&) override { return QMessageBox::Yes; }
    void ShowFailure(const QString& text) override
    {
        FMessages.push_back(QStringLiteral("failure: ") + text);
    }
    void ShowException(const QString& text) override
    {
        FMessages.push_back(QStringLiteral("error: ") + text);
    }

    QStringList TakeMessages() { return std::exchange(FMessages, {}); }

private:
    QStringList FMessages;
};

class CStampedEvent final : public QEvent
{
public:
    static QEvent::Type Kind()
    {
        static const auto kind = static_cast<QEvent::Type>(QEvent::registerEventType());
        return kind;
    }
    CStampedEvent() : QEvent(Kind()) {}

    const Clock::time_point Posted = Clock::now();
};

struct CLoopFigures
{
    // How much later than its interval each firing of the timer came, in ms.
    std::vector<double> TimerLateness;
    // When the timer's longest wait began, in seconds after the probe started: it tells which part
    // of the operation kept the loop away.
    double LongestWaitFromSeconds = 0;
    double MaxPostedDelayMs = 0;
    long PostedDeliveries = 0;
};

// Watches the event loop from inside it. A timer that cannot fire shows how long the loop was away
// from its timers; the posted event shows how long work queued for the loop waited. Both keep
// running until their first arrival after Stop, so the wait that spans the end of the transfer is
// counted too.
class CLatencyProbe final : public QObject
{
public:
    explicit CLatencyProbe(std::function<void()> finished) : FFinished(std::move(finished))
    {
        FTimer.setTimerType(Qt::PreciseTimer);
        FTimer.setInterval(TimerInterval);
        connect(&FTimer, &QTimer::timeout, this, [this] { Tick(); });
    }

    void Start()
    {
        FStarted = Clock::now();
        FLastTick = FStarted;
        FTimer.start();
        QCoreApplication::postEvent(this, new CStampedEvent);
    }
    void Stop() { FStopping = true; }

    const CLoopFigures& Figures() const { return FFigures; }

protected:
    bool event(QEvent* event) override
    {
        if (event->type() != CStampedEvent::Kind()) {
            return QObject::event(event);
        }
        const double delay = Milliseconds(Clock::now() - static_cast<CStampedEvent*>(event)->Posted);
        FFigures.MaxPostedDelayMs = std::max(FFigures.MaxPostedDelayMs, delay);
        ++FFigures.PostedDeliveries;
        if (FStopping) {
            FPostedDone = true;
            FinishWhenDone();
        } else {
            QCoreApplication::postEvent(this, new CStampedEvent);
        }
        return true;
    }

private:
    void Tick()
    {
        const Clock::time_point now = Clock::now();
        const double late = Milliseconds(now - FLastTick - TimerInterval);
        if (FFigures.TimerLateness.empty() || late > FLongestLate) {
            FLongestLate = late;
            FFigures.LongestWaitFromSeconds = Milliseconds(FLastTick - FStarted) / 1000;
        }
        FFigures.TimerLateness.push_back(late);
        FLastTick = now;
        if (FStopping) {
            FTimer.stop();
            FTimerDone = true;
            FinishWhenDone();
        }
    }
    void FinishWhenDone()
    {
        if (FTimerDone && FPostedDone) {
            FFinished();
        }
    }

    std::function<void()> FFinished;
    QTimer FTimer;
    Clock::time_point FStarted;
    Clock::time_point FLastTick;
    double FLongestLate = 0;
    bool FStopping = false;
    bool FTimerDone = false;
    bool FPostedDone = false;
    CLoopFigures FFigures;
};

QModelIndex FindRow(const QTreeView& list, const QString& caption)
{
    const QAbstractItemModel& model = *list.model();
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex index = model.index(row, 0);
        if (index.data().toString() == caption) {
            return index;
        }
    }
    return {};
}

// Empty when the two files hold the same bytes, else what differs.
std::string Difference(const fs::path& source, const fs::path& copy)
{
    std::error_code error;
    const auto copySize = fs::file_size(copy, error);
    if (error) {
        return "the copy is missing";
    }
    if (copySize != fs::file_size(source)) {
        return "the copy holds " + std::to_string(copySize) + " bytes of " +
               std::to_string(fs::file_size(source));
    }
    std::ifstream a(source, std::ios::binary);
    std::ifstream b(copy, std::ios::binary);
    std::vector<char> blockA(1 << 20);
    std::vector<char> blockB(blockA.size());
    while (a && b) {
        a.read(blockA.data(), static_cast<std::streamsize>(blockA.size()));
        b.read(blockB.data(), static_cast<std::streamsize>(blockB.size()));
        if (a.gcount() != b.gcount() ||
            !std::equal(blockA.begin(), blockA.begin() + a.gcount(), blockB.begin())) {
            return "the copy's bytes differ";
        }
    }
    return {};
}

struct CTransfer
{
    const char* What;
    QTreeView* List;
    QString Caption;
    fs::path Source;
    fs::path Copy;
};

// One transfer, started the way a double click starts it, from inside the running event loop.
// Prints a table row of figures, or why there are none; false when the transfer failed.
bool Measure(const CTransfer& transfer, CRecordingDialogs& dialogs)
{
    const QModelIndex index = FindRow(*transfer.List, transfer.Caption);
    if (!index.isValid()) {
        std::printf("| %s | failed: no row %s in %s |\n", transfer.What, qPrintable(transfer.Caption),
                    qPrintable(transfer.List->objectName()));
        return false;
    }
    QEventLoop loop;
    CLatencyProbe probe([&loop] { loop.quit(); });
    Clock::time_point start;
    Clock::time_point end;
    QTimer::singleShot(0, &loop, [&] {
        transfer.List->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                                    QItemSelectionModel::Rows);
        probe.Start();
        start = Clock::now();
        emit transfer.List->doubleClicked(index);
        end = Clock::now();
        probe.Stop();
    });
    loop.exec();

    const QStringList messages = dialogs.TakeMessages();
    const std::string difference = Difference(transfer.Source, transfer.Copy);
    if (!messages.isEmpty() || !difference.empty()) {
        std::printf("| %s | failed after %.2f s: %s%s%s |\n", transfer.What, Milliseconds(end - start) / 1000,
                    qPrintable(messages.join(QStringLiteral(" / "))),
                    messages.isEmpty() || difference.empty() ? "" : "; ", difference.c_str());
        return false;
    }
    CLoopFigures figures = probe.Figures();
    std::vector<double>& late = figures.TimerLateness;
    std::sort(late.begin(), late.end());
    // Nearest rank: with few firings the 99th percentile is simply the longest wait.
    const auto rank = static_cast<std::size_t>(std::ceil(0.99 * static_cast<double>(late.size())));
    const double p99 = late[std::max<std::size_t>(rank, 1) - 1];
    const bool met = late.back() <= GoalMs && figures.MaxPostedDelayMs <= GoalMs;
    std::printf("| %s | %.2f | %.1f | %.2f | %.1f | %zu | %.1f | %ld | %s |\n", transfer.What,
                Milliseconds(end - start) / 1000, late.back(), figures.LongestWaitFromSeconds, p99,
                late.size(), figures.MaxPostedDelayMs, figures.PostedDeliveries, met ? "met" : "not met");
    std::fflush(stdout);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s PORT TILL_FOLDER PC_FOLDER UPLOAD_NAME DOWNLOAD_NAME\n", argv[0]);
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    const fs::path tillFolder = fs::absolute(argv[2]);
    const fs::path pcFolder = fs::absolute(argv[3]);
    const QString uploadName = QString::fromLocal8Bit(argv[4]);
    const QString downloadName = QString::fromLocal8Bit(argv[5]);

    CRecordingDialogs dialogs;
    TfmMain window(&dialogs);
    auto* host = window.findChild<QLineEdit*>(QStringLiteral("HostIP"));
    auto* port = window.findChild<QComboBox*>(QStringLiteral("Port"));
    auto* local = window.findChild<QTreeView*>(QStringLiteral("LocalDirList"));
    auto* remote = window.findChild<QTreeView*>(QStringLiteral("RemoteDirList"));
    if (host == nullptr || port == nullptr || local == nullptr || remote == nullptr) {
        std::printf("the window lacks one of HostIP, Port, LocalDirList, RemoteDirList\n");
        return 1;
    }
    host->setText(QStringLiteral("127.0.0.1"));
    port->setEditText(QString::fromLocal8Bit(argv[1]));
    window.show();
    // The window's local panel opens on the folder the program runs in.
    fs::current_path(pcFolder);
    if (!window.ConnectToTill()) {
        std::printf("connect failed: %s\n", qPrintable(dialogs.TakeMessages().join(QStringLiteral(" / "))));
        return 1;
    }

    std::printf("| transfer | seconds | timer late, max ms | from s | p99 ms | firings "
                "| posted event delay, max ms | deliveries | at most %.0f ms "
                "|\n|---|---|---|---|---|---|---|---|---|\n",
                GoalMs);
    const bool uploaded =
        Measure({"upload", local, uploadName, pcFolder / argv[4], tillFolder / argv[4]}, dialogs);
    const bool downloaded =
        Measure({"download", remote, downloadName, tillFolder / argv[5], pcFolder / argv[5]}, dialogs);
    return uploaded && downloaded ? 0 : 1;
}
