/*
 * Exercises the Detect Hosts dialog against UDP responders on loopback addresses. Each fake
 * adapter is a 127.0.0.x address with an all-ones netmask, so it is its own broadcast address, and
 * CResponder counts the probes that reach it while answering every datagram with a fixed reply.
 * DetectHostsTest builds the options and two responders that share one free port, FFirst binding
 * before FProbePort and FSecond read it. The tests cover sweeps, column layout, focus and
 * acceptance, the details window's lifetime, decoding against a real till in two code pages, a
 * busy listening port and the main window's host field; one end-to-end test runs only when its
 * environment variable is set.
 */
#include "ConnectedWindow.h"
#include "TillTestSupport.h"
#include "detecthosts/DetectHosts.h"
#include "moreinfo/MoreInfo.h"

#include <QHeaderView>
#include <QNetworkDatagram>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QUdpSocket>

#include <map>

namespace quorral {
namespace {

using namespace std::chrono_literals;
using test::CScriptedDialogs;

// A till's discovery side on one loopback address: counts probes and answers each one.
class CResponder
{
public:
    // Binds `address` at `port`, where 0 takes a free port, and for every datagram that arrives
    // sends FReply back to its sender.
    CResponder(const char* address, std::uint16_t port, std::string reply) : FReply(std::move(reply))
    {
        EXPECT_TRUE(FSocket.bind(QHostAddress(QString::fromLatin1(address)), port)) << address;
        QObject::connect(&FSocket, &QUdpSocket::readyRead, [this] {
            while (FSocket.hasPendingDatagrams()) {
                const QNetworkDatagram probe = FSocket.receiveDatagram();
                const QByteArray bytes = probe.data();
                // Only datagrams of this size and leading bytes count as probes; anything else
                // still gets the reply.
                if (bytes.size() == 1012 && bytes.startsWith("\x0e\x27\xff")) {
                    ++Probes;
                }
                FSocket.writeDatagram(FReply.data(), static_cast<qint64>(FReply.size()),
                                      probe.senderAddress(), probe.senderPort());
            }
        });
    }
    // The port actually bound, which for port 0 is the one the system chose.
    std::uint16_t Port() const { return FSocket.localPort(); }

    int Probes = 0;

private:
    QUdpSocket FSocket;
    std::string FReply;
};

// An IPv4 address in host order from its last byte: Loopback(2) is 127 << 24 | 2 = 0x7F000002,
// that is 127.0.0.2.
constexpr std::uint32_t Loopback(std::uint32_t last)
{
    return 127u << 24 | last;
}

class DetectHostsTest : public ::testing::Test
{
protected:
    // Each "adapter" is one loopback address whose netmask makes it its own broadcast address,
    // so the probes never leave this machine.
    CDetectHostsOptions Options(std::vector<std::uint32_t> lastBytes,
                                std::chrono::milliseconds interval = 30ms)
    {
        CDetectHostsOptions options;
        // Returns the fake adapters whenever the window asks for them.
        options.Adapters = [lastBytes] {
            std::vector<CAdapterAddress> adapters;
            for (const std::uint32_t last : lastBytes) {
                adapters.push_back({Loopback(last), 0xFFFFFFFF});
            }
            return adapters;
        };
        options.ListenPort = 0;
        options.ProbePort = FProbePort;
        options.PingInterval = interval;
        // No pause after a probe, so sweeps follow each other as fast as PingInterval allows.
        options.PauseAfterProbe = 0ms;
        return options;
    }
    // The texts of one row's cells, left to right.
    static QStringList Row(QTreeWidget* list, int row)
    {
        QStringList cells;
        for (int column = 0; column < list->columnCount(); ++column) {
            cells << list->topLevelItem(row)->text(column);
        }
        return cells;
    }

    // Declared before FProbePort and FSecond, so it binds first and picks the free port they then
    // reuse.
    CResponder FFirst{"127.0.0.2", 0,
                      "<TERMINAL><hostname>till-2</hostname><mcname>Front</mcname><mcid>2</mcid>"
                      "<versionstring>4.2</versionstring><UPTIME>3 days</UPTIME></TERMINAL>"};
    std::uint16_t FProbePort = FFirst.Port();
    // Shares FFirst's port on another address; the reply is built with length 16 (11 + 1 + 4) so
    // the NUL inside is kept, and it is no till answer.
    CResponder FSecond{"127.0.0.3", FProbePort, std::string("plain words\0<X/>", 16)};
    CScriptedDialogs FDialogs;
};

TEST_F(DetectHostsTest, FourSweepsListEachTillOnceThenTheButtonIsReady)
{
    TfmDetectHosts window(FDialogs, Options({2, 3}));
    auto* list = window.findChild<QTreeWidget*>("HostList");
    auto* ok = window.findChild<QPushButton*>("OkButton");
    EXPECT_EQ(window.windowTitle(), "Detect Hosts");
    // Until the sweeps end the button reads as waiting and cannot be pressed.
    EXPECT_EQ(ok->text(), "Please wait ...");
    EXPECT_FALSE(ok->isEnabled());
    window.show();
    QStringList headers;
    for (int column = 0; column < list->columnCount(); ++column) {
        headers << list->headerItem()->text(column);
    }
    EXPECT_EQ(headers, QStringList({"IP Address", "Hostname", "MC Name", "ID#", "Version"}));
    // The designed widths at the least; every header fits.
    const int designed[] = {100, 100, 60, 40, 100};
    for (int column = 0; column < list->columnCount(); ++column) {
        EXPECT_GE(list->columnWidth(column), designed[column]) << column;
        EXPECT_GE(list->columnWidth(column), list->header()->sectionSizeHint(column)) << column;
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return ok->isEnabled(); }, 5000));
    QTest::qWait(100); // late replies are still listed, but nothing twice
    EXPECT_EQ(ok->text(), "&Ok");
    // Four sweeps, one probe to each address per sweep.
    EXPECT_EQ(FFirst.Probes, 4);
    EXPECT_EQ(FSecond.Probes, 4);
    ASSERT_EQ(list->topLevelItemCount(), 2);
    // Rows come in reply order, which is not fixed, so each is found by its address.
    EXPECT_EQ(Row(list, list->topLevelItem(0)->text(0) == "127.0.0.2" ? 0 : 1),
              QStringList({"127.0.0.2", "till-2", "Front", "2", "4.2"}));
    // The second responder's reply is not a till's answer, so only its address is filled in.
    EXPECT_EQ(Row(list, list->topLevelItem(0)->text(0) == "127.0.0.3" ? 0 : 1),
              QStringList({"127.0.0.3", "", "", "", ""}));
    // Every row's text fits its column.
    for (int column = 0; column < list->columnCount(); ++column) {
        // QTreeView makes sizeHintForColumn protected; calling it through QAbstractItemView, where
        // it is public, gives the width the rows' text needs.
        EXPECT_GE(list->columnWidth(column), static_cast<QAbstractItemView*>(list)->sizeHintForColumn(column))
            << column;
    }
    // Neither reply, not even the odd one, raised a dialog.
    EXPECT_TRUE(FDialogs.Shown().empty());
}

TEST_F(DetectHostsTest, DoubleClickWhileWaitingAcceptsTheRow)
{
    // A ten-second interval keeps the window waiting after the first sweep, so the double click
    // comes before the button is ready.
    TfmDetectHosts window(FDialogs, Options({2}, 10s));
    auto* list = window.findChild<QTreeWidget*>("HostList");
    window.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->topLevelItemCount() == 1; }, 5000));
    window.Select1->trigger(); // nothing selected yet: nothing happens
    EXPECT_TRUE(window.isVisible());
    list->setCurrentItem(list->topLevelItem(0));
    // The signal is emitted directly rather than by mouse, so only the dialog's handler is tested.
    emit list->itemDoubleClicked(list->topLevelItem(0), 0);
    EXPECT_EQ(window.result(), QDialog::Accepted);
    EXPECT_EQ(window.SelectedHost(), "127.0.0.2");
}

TEST_F(DetectHostsTest, EnterPressesOnlyTheFocusedButton)
{
    TfmDetectHosts window(FDialogs, Options({2}));
    auto* list = window.findChild<QTreeWidget*>("HostList");
    auto* ok = window.findChild<QPushButton*>("OkButton");
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->topLevelItemCount() == 1 && ok->isEnabled(); }, 5000));
    EXPECT_EQ(QApplication::focusWidget(), ok) << "the ready button takes the focus";
    // Clicking the row moves the focus from the ready button to the list.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->topLevelItem(0)).center());
    ASSERT_EQ(QApplication::focusWidget(), list);
    QTest::keyClick(window.windowHandle(), Qt::Key_Return);
    EXPECT_TRUE(window.isVisible()) << "Enter in the list pressed the button";
    // Tab moves the focus back to the button, where Return accepts.
    QTest::keyClick(window.windowHandle(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), ok);
    QTest::keyClick(window.windowHandle(), Qt::Key_Return);
    EXPECT_EQ(window.result(), QDialog::Accepted);
    EXPECT_EQ(window.SelectedHost(), "127.0.0.2");
}

TEST_F(DetectHostsTest, MoreInfoShowsOneTillsDetailsAndGoesWithTheWindow)
{
    // A QPointer turns null when its object is destroyed, so it shows whether the details window
    // outlives the dialog.
    QPointer<TfmMoreInfo> shown;
    {
        TfmDetectHosts window(FDialogs, Options({2}, 10s));
        auto* list = window.findChild<QTreeWidget*>("HostList");
        window.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return list->topLevelItemCount() == 1; }, 5000));
        list->setCurrentItem(list->topLevelItem(0));
        window.Moreinfoonthisterminal1->trigger();
        // fmMoreInfo points at the details window while it exists and is null otherwise, as the
        // check after reject shows.
        ASSERT_TRUE(QTest::qWaitFor([] { return fmMoreInfo != nullptr && fmMoreInfo->isVisible(); }, 5000));
        window.Moreinfoonthisterminal1->trigger(); // a second reply rebuilds, not adds
        QTest::qWait(100);
        auto* info = fmMoreInfo->findChild<QTreeWidget*>("InfoList");
        // One row for each of the five elements in FFirst's reply, in reply order, names
        // upper-cased as HOSTNAME shows.
        ASSERT_EQ(info->topLevelItemCount(), 5);
        EXPECT_EQ(info->topLevelItem(0)->text(0), "HOSTNAME");
        EXPECT_EQ(info->topLevelItem(4)->text(0) + "=" + info->topLevelItem(4)->text(1), "UPTIME=3 days");
        EXPECT_EQ(list->topLevelItemCount(), 1) << "no rows are added in this mode";
        shown = fmMoreInfo;
        window.reject();
        // The global is cleared as soon as the dialog is rejected, before the dialog itself is
        // destroyed.
        EXPECT_EQ(fmMoreInfo, nullptr);
    }
    EXPECT_EQ(shown, nullptr);
}

// A till writes its names in its own code page: both windows read them in the panels' code page,
// whatever this PC's own encoding, and a byte the code page leaves undefined shows as U+FFFD.
TEST_F(DetectHostsTest, TillNamesAreReadInTheTillsCodePage)
{
    // One till identity: the bytes the till sends in CodePage, and the text each should show as.
    struct CCase
    {
        int CodePage;
        std::string HostName; // the bytes on the wire
        std::string McName;
        QString ShownHostName;
        QString ShownMcName;
    };
    const CCase cases[] = {
        // "Caf" e-acute, the euro sign, and 0x81, which 1252 leaves undefined.
        {1252, "Caf\xE9", "\x80 \x81", QString::fromUtf8("Caf\xC3\xA9"),
         QString::fromUtf8("\xE2\x82\xAC \xEF\xBF\xBD")},
        // Cyrillic "Kafe" and "Bar"; 0x98 is undefined in 1251.
        {1251, "\xCA\xE0\xF4\xE5", "\xC1\xE0\xF0 \x98", QString::fromUtf8("\xD0\x9A\xD0\xB0\xD1\x84\xD0\xB5"),
         QString::fromUtf8("\xD0\x91\xD0\xB0\xD1\x80 \xEF\xBF\xBD")},
    };
    for (const CCase& example : cases) {
        SCOPED_TRACE(example.CodePage);
        // Each case gets a fresh till root and a till of its own.
        const test::CScratchFolder root("detect-codepage");
        CTillServerOptions tillOptions;
        tillOptions.Root = root.Path();
        tillOptions.CodePage = CCodePage(example.CodePage);
        tillOptions.Identity = {example.HostName, example.McName, "7", "5.1"};
        test::CRunningTill till(tillOptions);
        // Discovery must be up for the window to find this till; on failure the server's problem
        // text is printed.
        ASSERT_NE(till.DiscoveryPort(), NoDiscovery) << till.Server().DiscoveryProblem();

        CDetectHostsOptions options = Options({1}, 10s);
        options.ProbePort = static_cast<std::uint16_t>(till.DiscoveryPort());
        // The window decodes with the same code page the till wrote in.
        options.CodePage = CCodePage(example.CodePage);
        TfmDetectHosts window(FDialogs, options);
        auto* list = window.findChild<QTreeWidget*>("HostList");
        window.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return list->topLevelItemCount() == 1; }, 5000));
        EXPECT_EQ(Row(list, 0),
                  QStringList({"127.0.0.1", example.ShownHostName, example.ShownMcName, "7", "5.1"}));

        list->setCurrentItem(list->topLevelItem(0));
        window.Moreinfoonthisterminal1->trigger();
        ASSERT_TRUE(QTest::qWaitFor([] { return fmMoreInfo != nullptr && fmMoreInfo->isVisible(); }, 5000));
        auto* info = fmMoreInfo->findChild<QTreeWidget*>("InfoList");
        // Details are keyed by name, so the check does not depend on row order.
        std::map<QString, QString> details;
        for (int row = 0; row < info->topLevelItemCount(); ++row) {
            details[info->topLevelItem(row)->text(0)] = info->topLevelItem(row)->text(1);
        }
        EXPECT_EQ(details["HOSTNAME"], example.ShownHostName);
        EXPECT_EQ(details["MCNAME"], example.ShownMcName);
        window.reject();
    }
}

TEST_F(DetectHostsTest, ListenerPortInUseShowsTheErrorAndLeavesTheWindowWaiting)
{
    QUdpSocket taken;
    // Holding a port here makes it busy when the window tries to listen on it.
    ASSERT_TRUE(taken.bind(QHostAddress::AnyIPv4, 0));
    CDetectHostsOptions options = Options({2});
    options.ListenPort = taken.localPort();
    TfmDetectHosts window(FDialogs, options);
    // The bind failure shows at construction, as one exception dialog.
    ASSERT_EQ(FDialogs.Shown().size(), 1u);
    EXPECT_EQ(FDialogs.Shown()[0].Kind, CScriptedDialogs::CKind::Exception);
    // With time for sweeps to run, none did: the button still waits and no probe reached the
    // responder.
    QTest::qWait(150);
    EXPECT_EQ(window.findChild<QPushButton*>("OkButton")->text(), "Please wait ...");
    EXPECT_EQ(FFirst.Probes, 0);
}

TEST_F(DetectHostsTest, MainWindowTakesTheAddressOnlyFromAnAcceptedRow)
{
    CMainOptions options = test::QuickOptions();
    // The main window opens the detect dialog with these options, so it finds FFirst at 127.0.0.2.
    options.Discovery = Options({2}, 30ms);
    TfmMain main(&FDialogs, options);
    auto* host = main.findChild<QLineEdit*>("HostIP");
    // Acts on the modal window once it lists the till: `accept` chooses OK, otherwise the close box.
    const auto answer = [](bool accept) {
        // The click below runs the modal dialog and returns only when it closes, so the answer is
        // queued with a zero timer and runs inside the dialog's own event loop.
        QTimer::singleShot(0, [accept] {
            auto* window = qobject_cast<TfmDetectHosts*>(QApplication::activeModalWidget());
            ASSERT_NE(window, nullptr);
            auto* list = window->findChild<QTreeWidget*>("HostList");
            auto* ok = window->findChild<QPushButton*>("OkButton");
            ASSERT_TRUE(
                QTest::qWaitFor([&] { return list->topLevelItemCount() == 1 && ok->isEnabled(); }, 5000));
            list->setCurrentItem(list->topLevelItem(0));
            if (accept) {
                QTest::mouseClick(ok, Qt::LeftButton);
            } else {
                // Closes by the window's close box rather than by any button.
                window->close();
            }
        });
    };
    answer(false);
    QTest::mouseClick(main.findChild<QToolButton*>("DetectHosts"), Qt::LeftButton);
    // The host field keeps its earlier address; the closed dialog changed nothing.
    EXPECT_EQ(host->text(), "127.0.0.1") << "the close box copies nothing";
    answer(true);
    QTest::mouseClick(main.findChild<QToolButton*>("DetectHosts"), Qt::LeftButton);
    EXPECT_EQ(host->text(), "127.0.0.2");
    // Taking an address only fills the field; it does not connect.
    EXPECT_FALSE(main.IsConnected());
}

} // namespace
} // namespace quorral

namespace quorral {
namespace {

// Run by netns_discovery.sh inside a network namespace whose only adapter faces a till.
TEST(DiscoveryEndToEnd, TillBehindTheAdapterIsFoundByBroadcast)
{
    // Holds the till's address expected in the first row; without it the test is skipped.
    const char* till = std::getenv("QUORRAL_E2E_TILL");
    if (till == nullptr) {
        GTEST_SKIP() << "runs inside the network namespaces that netns_discovery.sh makes";
    }
    test::CScriptedDialogs dialogs;
    CDetectHostsOptions options; // the real adapters, ports and timings
    TfmDetectHosts window(dialogs, options);
    auto* list = window.findChild<QTreeWidget*>("HostList");
    window.show();
    // With real adapters and timings, a row must still appear within five seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->topLevelItemCount() > 0; }, 5000));
    EXPECT_EQ(list->topLevelItem(0)->text(0), QString::fromLatin1(till));
    // The hostname the till behind the adapter reports.
    EXPECT_EQ(list->topLevelItem(0)->text(1), "e2e-till");
    EXPECT_TRUE(dialogs.Shown().empty());
}

} // namespace
} // namespace quorral
