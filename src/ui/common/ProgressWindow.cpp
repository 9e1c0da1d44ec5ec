#include "common/ProgressWindow.h"

#include "common/WidgetGuards.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace quorral {
namespace {

using namespace std::chrono_literals;

// How often a running operation lets the event loop turn: often enough that the program paints and
// answers at once, seldom enough that a transfer's thousands of steps cost nothing.
constexpr auto TurnInterval = 20ms;
// How long a phase runs before its rate and the time left are worth telling.
constexpr auto RateSettles = 1s;
// The bar's steps: a plain int cannot count the bytes of a large file.
constexpr int BarSteps = 1000;

QString SizeText(std::int64_t bytes)
{
    if (bytes < 1024) {
        return QStringLiteral("%1 bytes").arg(bytes);
    }
    static const char* const Units[] = {"KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes) / 1024;
    std::size_t unit = 0;
    while (value >= 1024 && unit + 1 < std::size(Units)) {
        value /= 1024;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(value, 0, 'f', 1).arg(QLatin1String(Units[unit]));
}

QString DurationText(double seconds)
{
    const auto whole = static_cast<std::int64_t>(std::ceil(seconds));
    const std::int64_t hours = whole / 3600;
    const QString minutesAndSeconds =
        QStringLiteral("%1:%2").arg((whole / 60) % 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
    return hours > 0
               ? QStringLiteral("%1:%2").arg(hours).arg(minutesAndSeconds.rightJustified(5, QLatin1Char('0')))
               : minutesAndSeconds;
}

bool HasTotal(CTillPhase phase)
{
    return phase == CTillPhase::Compressing || phase == CTillPhase::Sending || phase == CTillPhase::Receiving;
}

} // namespace

QString PhaseText(CTillPhase phase, bool preparing)
{
    switch (phase) {
    case CTillPhase::Connecting:
        return QStringLiteral("Connecting");
    case CTillPhase::Waiting:
        return preparing ? QStringLiteral("Waiting for the till to prepare the file")
                         : QStringLiteral("Waiting for the till");
    case CTillPhase::Compressing:
        return QStringLiteral("Compressing");
    case CTillPhase::Sending:
        return QStringLiteral("Sending");
    case CTillPhase::Receiving:
        return QStringLiteral("Receiving");
    }
    return {};
}

QString BytesText(std::int64_t done, std::int64_t total, double bytesPerSecond)
{
    QString text = SizeText(done) + QStringLiteral(" of ") + SizeText(total);
    if (bytesPerSecond > 0) {
        text +=
            QStringLiteral(", ") + SizeText(static_cast<std::int64_t>(bytesPerSecond)) + QStringLiteral("/s");
        text += QStringLiteral(", ") + DurationText(static_cast<double>(total - done) / bytesPerSecond) +
                QStringLiteral(" left");
    }
    return text;
}

CProgressWindow::CProgressWindow(QWidget* parent)
    : QDialog(parent), FPhase(new QLabel(this)), FSubject(new QLabel(this)), FBytes(new QLabel(this)),
      FBar(new QProgressBar(this)), FCancel(new QPushButton(QStringLiteral("Cancel"), this))
{
    setObjectName(QStringLiteral("ProgressWindow"));
    setWindowTitle(QCoreApplication::applicationName());
    setAccessibleName(QStringLiteral("Working with the till"));
    setWindowModality(Qt::ApplicationModal);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    FPhase->setObjectName(QStringLiteral("Phase"));
    FSubject->setObjectName(QStringLiteral("Subject"));
    FSubject->setTextFormat(Qt::PlainText);
    FSubject->setAccessibleName(QStringLiteral("File"));
    FBytes->setObjectName(QStringLiteral("Bytes"));
    FBar->setObjectName(QStringLiteral("Bar"));
    FBar->setAccessibleName(QStringLiteral("Progress"));
    FBar->setTextVisible(false);
    FCancel->setObjectName(QStringLiteral("Cancel"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(FPhase);
    layout->addWidget(FSubject);
    layout->addWidget(FBar);
    layout->addWidget(FBytes);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(FCancel);
    layout->addLayout(buttons);
    setFixedWidth(440);
    connect(FCancel, &QPushButton::clicked, this, &CProgressWindow::reject);
}

void CProgressWindow::Begin(const QString& subject, bool preparing)
{
    FSubject->setText(subject);
    FSubject->setVisible(!subject.isEmpty());
    FPreparing = preparing;
    FCancelRequested = false;
    FHasPhase = false;
    FCancel->setEnabled(true);
    FCancel->setFocus(Qt::OtherFocusReason);
}

void CProgressWindow::Show(CTillPhase phase, std::int64_t done, std::int64_t total)
{
    const Clock::time_point now = Clock::now();
    if (!FHasPhase || phase != FShownPhase) {
        FHasPhase = true;
        FShownPhase = phase;
        FPhaseStart = now;
        FPhaseStartDone = done;
        if (phase != CTillPhase::Waiting) {
            // Once a byte moved, waiting is for the till's answer, not for the file any more.
            FPreparing = FPreparing && phase == CTillPhase::Connecting;
        }
        const QString text = FCancelRequested ? QStringLiteral("Cancelling") : PhaseText(phase, FPreparing);
        FPhase->setText(text);
        // A screen reader hears the new phase as the window's description changes.
        setAccessibleDescription(text);
    }
    if (!HasTotal(phase) || total <= 0) {
        FBar->setRange(0, 0);
        FBytes->clear();
        return;
    }
    FBar->setRange(0, BarSteps);
    FBar->setValue(static_cast<int>(static_cast<double>(done) / static_cast<double>(total) * BarSteps));
    const double seconds = std::chrono::duration<double>(now - FPhaseStart).count();
    const double rate = now - FPhaseStart >= RateSettles && done > FPhaseStartDone
                            ? static_cast<double>(done - FPhaseStartDone) / seconds
                            : 0.0;
    FBytes->setText(BytesText(done, total, rate));
}

void CProgressWindow::reject()
{
    if (FCancelRequested) {
        return;
    }
    FCancelRequested = true;
    FCancel->setEnabled(false);
    FPhase->setText(QStringLiteral("Cancelling"));
    setAccessibleDescription(FPhase->text());
    emit CancelRequested();
}

void CProgressWindow::closeEvent(QCloseEvent* event)
{
    event->ignore();
    reject();
}

COperationRunner::COperationRunner(QWidget& window, std::chrono::milliseconds delay)
    : FOwner(window), FDelay(delay)
{}

COperationRunner::~COperationRunner() = default;

CTillResult COperationRunner::Run(const QString& subject, const COperation& operation, bool preparing)
{
    FCancel.Reset();
    FRunning = true;
    FShown = false;
    FStarted = FLastTurn = Clock::now();
    const CBusyCursor busy;
    // Ends the run however the operation ends.
    struct CRunScope
    {
        COperationRunner& Runner;
        ~CRunScope()
        {
            if (Runner.FShown) {
                // What the operator did while the window was up reaches the blocked window now and
                // is dropped there, instead of being replayed once it closes.
                QCoreApplication::processEvents();
                Runner.FWindow->hide();
            }
            Runner.FRunning = false;
        }
    } scope{*this};
    if (FWindow == nullptr) {
        FWindow = new CProgressWindow(&FOwner);
        QObject::connect(FWindow, &CProgressWindow::CancelRequested, FWindow, [this] { FCancel.Cancel(); });
    }
    FWindow->Begin(subject, preparing);
    const CTillControl control{
        [this](CTillPhase phase, std::int64_t done, std::int64_t total) { Step(phase, done, total); },
        &FCancel};
    return operation(control);
}

void COperationRunner::Step(CTillPhase phase, std::int64_t done, std::int64_t total)
{
    if (FListener) {
        FListener(phase, done, total);
    }
    const Clock::time_point now = Clock::now();
    if (now - FLastTurn < TurnInterval) {
        return;
    }
    FLastTurn = now;
    if (!FShown && now - FStarted >= FDelay) {
        FShown = true;
        FWindow->show();
        // The pointer may rest on Cancel: it says busy, not that nothing can be clicked.
        QApplication::changeOverrideCursor(Qt::BusyCursor);
    }
    if (FShown) {
        FWindow->Show(phase, done, total);
    }
    // Before the window is up, the operator's input waits, as it does in any busy window.
    QCoreApplication::processEvents(FShown ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
}

} // namespace quorral
