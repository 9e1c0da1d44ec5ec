#include "ConnectedWindow.h"
#include "Latch.h"
#include "common/ProgressWindow.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include <functional>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace quorral {
namespace {

using test::CFakeTill;
using test::CFakeTillSession;
using test::CurDirReply;
using test::Listing;
using test::ListingReply;
using test::ReadFile;
using test::WriteFile;

constexpr char TillClosed[] = "The till closed the connection.";

// Waits that only a cancel ends, and the progress window at the first turn of the event loop.
CMainOptions PatientOptions()
{
    CMainOptions options = test::QuickOptions();
    options.ReplyWait = 30s;
    options.WorkLimit = 60s;
    options.ConfirmWait = 60s;
    options.StallLimit = 60s;
    options.ProgressDelay = 0ms;
    return options;
}

// The ways an operator stops an operation in the progress window.
enum class CStop { Button, Escape, Close };

class LongOperationTest : public test::CConnectedWindowTest
{
protected:
    LongOperationTest() : CConnectedWindowTest(PatientOptions()) {}

    CProgressWindow* Progress() { return FWindow.findChild<CProgressWindow*>(); }
    QString ShownPhase()
    {
        CProgressWindow* progress = Progress();
        return progress != nullptr && progress->isVisible() ? progress->findChild<QLabel*>("Phase")->text()
                                                            : QString();
    }

    // Runs `action` once, at the first turn of the event loop at which the progress window shows
    // `phase` (and a bar that moved, for a phase that moves bytes). The operation under way turns
    // the loop; nothing else does meanwhile.
    void WhenShown(const QString& phase, std::function<void()> action)
    {
        auto* poll = new QTimer(&FWindow);
        QObject::connect(poll, &QTimer::timeout, poll, [this, poll, phase, action = std::move(action)] {
            const bool moves = phase == "Compressing" || phase == "Sending" || phase == "Receiving";
            if (ShownPhase() == phase &&
                (!moves || Progress()->findChild<QProgressBar*>("Bar")->value() > 0)) {
                poll->stop();
                poll->deleteLater();
                action();
            }
        });
        poll->start(0);
    }
    void StopWhenShown(const QString& phase, CStop how = CStop::Button)
    {
        WhenShown(phase, [this, how] {
            CProgressWindow* progress = Progress();
            switch (how) {
            case CStop::Button:
                QTest::mouseClick(progress->findChild<QPushButton*>("Cancel"), Qt::LeftButton);
                break;
            case CStop::Escape:
                QTest::keyClick(progress, Qt::Key_Escape);
                break;
            case CStop::Close:
                progress->close();
                break;
            }
        });
    }

    // The second connection of a session taken up again after a cancel: the window returns to
    // the folder it showed and lists it.
    static void ExpectResumed(CFakeTillSession& till, const std::string& listing)
    {
        till.ExpectCommand("<CHANGEDIR PATH=\"C:\\TILL\"/>\r\n");
        till.SendReply("<RESPONSE>OK</RESPONSE>");
        till.ExpectCommand("<GETCURDIR/>\r\n");
        till.SendReply(CurDirReply);
        till.ExpectCommand("<GETDIRLIST/>\r\n");
        till.SendReply(listing);
        till.WaitForClientClose();
    }

    // Plays the connect refresh, then `first` on the first connection and `second`, if any, on
    // the next.
    void ConnectTwice(CFakeTill::Script first, CFakeTill::Script second, const std::string& listing)
    {
        std::vector<CFakeTill::Script> sessions = {[first, listing](CFakeTillSession& till) {
            till.ExpectCommand("<GETCURDIR/>\r\n");
            till.SendReply(CurDirReply);
            till.ExpectCommand("<GETDIRLIST/>\r\n");
            till.SendReply(listing);
            first(till);
        }};
        if (second) {
            sessions.push_back(std::move(second));
        }
        FTill.PlayEach(std::move(sessions));
        Get<QComboBox>("Port")->setEditText(QString::number(FTill.Port()));
        ASSERT_TRUE(FWindow.ConnectToTill()) << FDialogs.Texts().join('|').toStdString();
    }

    // What the window must still show after a cancel that took the session up again.
    void ExpectSameSession(const QString& localPath, const QStringList& remoteRows, const QString& selected)
    {
        EXPECT_TRUE(FWindow.IsConnected());
        EXPECT_TRUE(FDialogs.Texts().isEmpty()) << FDialogs.Texts().join('|').toStdString();
        EXPECT_EQ(Get<QLineEdit>("LocalPath")->text(), localPath);
        EXPECT_EQ(Get<QLineEdit>("RemotePath")->text(), "C:\\TILL");
        EXPECT_EQ(Captions("RemoteDirList"), remoteRows);
        const QModelIndexList rows = Get<QTreeView>("RemoteDirList")->selectionModel()->selectedRows();
        ASSERT_EQ(rows.size(), 1);
        EXPECT_EQ(rows.first().data().toString(), selected);
        EXPECT_FALSE(Progress()->isVisible());
        EXPECT_EQ(Get<QProgressBar>("Progress")->value(), 0);
    }
};

TEST_F(LongOperationTest, CancelWhileTheTillPreparesAFileReturnsToTheSameFolderOnAFreshConnection)
{
    const std::string listing = Listing({"prices.dat", "other.dat"});
    for (const CStop how : {CStop::Button, CStop::Escape, CStop::Close}) {
        FDialogs.Clear();
        ConnectTwice(
            [](CFakeTillSession& till) {
                till.ExpectCommand("<GETFILE FILENAME=\"prices.dat\" compression=\"gz\"/>\r\n");
                // Never answers: only the cancel ends the wait, by closing the connection.
                EXPECT_TRUE(till.WaitForClientClose());
            },
            [listing](CFakeTillSession& till) { ExpectResumed(till, listing); }, listing);
        const QString localPath = Get<QLineEdit>("LocalPath")->text();
        Select("RemoteDirList", "prices.dat");
        StopWhenShown("Waiting for the till to prepare the file", how);
        FWindow.Transfer2->trigger();
        ExpectSameSession(localPath, {"prices.dat", "other.dat"}, "prices.dat");
        EXPECT_EQ(Progress()->accessibleName(), "Working with the till");
        EXPECT_FALSE(fs::exists(FWork / "prices.dat"));
        EXPECT_TRUE(fs::is_empty(FTemporary));
        FWindow.DisconnectFromTill();
        FTill.Join();
    }
}

TEST_F(LongOperationTest, CancelInEveryPhaseOfATransferLeavesNothingAndTheSessionGoesOn)
{
    // Large enough that compressing and sending take several turns of the event loop.
    const std::string content = test::RandomBytes(24 << 20, 11);
    WriteFile(FWork / "big.bin", content);
    const std::string packed = test::Gzipped(FRoot, content);
    WriteFile(FWork / "prices.dat", "keep me");
    const std::string listing = Listing({"prices.dat"});
    const std::string fileReply = "<FILE size=\"" + std::to_string(packed.size()) + "\"/>";
    struct CCase
    {
        const char* Name;
        bool Upload;
        const char* Phase;
        CFakeTill::Script Play; // after the command, until the client closes or the till gives up
        bool Reconnects;        // false: the stream stayed in step, so the connection stays open
    };
    const std::vector<CCase> cases = {
        {"upload while compressing", true, "Compressing", [](CFakeTillSession&) {}, false},
        {"upload while sending", true, "Sending",
         [&](CFakeTillSession& till) {
             const std::string line = till.ReadCommand();
             EXPECT_EQ(line.rfind("<SENDFILE filename=\"big.bin\"", 0), 0u) << line;
             // Reads nothing of the file: the window's writes fill the buffers on the way and wait.
             EXPECT_TRUE(till.WaitForClientClose());
         },
         true},
        {"upload while waiting for the confirmation", true, "Waiting for the till",
         [&](CFakeTillSession& till) {
             const std::string line = till.ReadCommand();
             const std::size_t size = line.find("size=\"");
             ASSERT_NE(size, std::string::npos) << line;
             till.ReadRaw(std::stoul(line.substr(size + 6)));
             EXPECT_TRUE(till.WaitForClientClose());
         },
         true},
        {"download while receiving", false, "Receiving",
         [&](CFakeTillSession& till) {
             till.ExpectCommand("<GETFILE FILENAME=\"prices.dat\" compression=\"gz\"/>\r\n");
             till.SendReply(fileReply);
             // The window may hang up while these are still on their way.
             till.SendUntilClosed(std::string_view(packed).substr(0, packed.size() / 3));
             EXPECT_TRUE(till.WaitForClientClose());
         },
         true},
    };
    for (const CCase& row : cases) {
        FDialogs.Clear();
        const auto first = [&row](CFakeTillSession& till) {
            row.Play(till);
            if (!row.Reconnects) {
                // Nothing was sent: the next thing the till hears is the operator's Disconnect.
                EXPECT_TRUE(till.WaitForClientClose());
            }
        };
        if (row.Reconnects) {
            ConnectTwice(
                first, [listing](CFakeTillSession& till) { ExpectResumed(till, listing); }, listing);
        } else {
            ConnectTwice(first, {}, listing);
        }
        const QString localPath = Get<QLineEdit>("LocalPath")->text();
        Select(row.Upload ? "LocalDirList" : "RemoteDirList", row.Upload ? "big.bin" : "prices.dat");
        // The row selected on the till's side stays selected through a fresh connection.
        Select("RemoteDirList", "prices.dat");
        if (row.Upload) {
            Select("LocalDirList", "big.bin");
        }
        StopWhenShown(row.Phase);
        (row.Upload ? FWindow.Transfer1 : FWindow.Transfer2)->trigger();
        EXPECT_TRUE(FWindow.IsConnected()) << row.Name;
        EXPECT_TRUE(FDialogs.Texts().filter("Overwrite").size() == FDialogs.Texts().size())
            << row.Name << ": " << FDialogs.Texts().join('|').toStdString();
        EXPECT_EQ(Get<QLineEdit>("LocalPath")->text(), localPath) << row.Name;
        EXPECT_EQ(Captions("RemoteDirList"), QStringList({"prices.dat"})) << row.Name;
        EXPECT_EQ(Get<QProgressBar>("Progress")->value(), 0) << row.Name;
        EXPECT_EQ(ReadFile(FWork / "prices.dat"), "keep me") << row.Name;
        EXPECT_TRUE(fs::is_empty(FTemporary)) << row.Name << ": temporary files left behind";
        FWindow.DisconnectFromTill();
        FTill.Join();
        if (HasFailure()) {
            return;
        }
    }
}

TEST_F(LongOperationTest, CancelWhileConnectingEndsNotConnectedWithoutABox)
{
    FTill.Play([](CFakeTillSession& till) {
        till.ExpectCommand("<GETCURDIR/>\r\n");
        EXPECT_TRUE(till.WaitForClientClose());
    });
    Get<QComboBox>("Port")->setEditText(QString::number(FTill.Port()));
    StopWhenShown("Waiting for the till", CStop::Escape);
    QTest::mouseClick(Get<QPushButton>("ConnectButton"), Qt::LeftButton);
    EXPECT_FALSE(FWindow.IsConnected());
    EXPECT_TRUE(FDialogs.Texts().isEmpty()) << FDialogs.Texts().join('|').toStdString();
    EXPECT_TRUE(Get<QPushButton>("ConnectButton")->isEnabled());
    EXPECT_TRUE(Captions("RemoteDirList").isEmpty());
}

TEST_F(LongOperationTest, ATillThatCannotBeReachedAgainEndsTheSessionWithOneBox)
{
    ConnectTwice(
        [](CFakeTillSession& till) {
            till.ExpectCommand("<GETFILE FILENAME=\"a.txt\" compression=\"gz\"/>\r\n");
            EXPECT_TRUE(till.WaitForClientClose());
        },
        [](CFakeTillSession& till) { till.Close(); }, Listing({"a.txt"}));
    Select("RemoteDirList", "a.txt");
    StopWhenShown("Waiting for the till to prepare the file");
    FWindow.Transfer2->trigger();
    EXPECT_FALSE(FWindow.IsConnected());
    EXPECT_EQ(FDialogs.Texts(), QStringList({"The till could not be reached again."}));
    EXPECT_TRUE(Captions("RemoteDirList").isEmpty());
}

TEST_F(LongOperationTest, InputToTheWindowDuringATransferIsDroppedNotReplayed)
{
    FWindow.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&FWindow));
    const std::string content = test::RandomBytes(256 * 1024, 3);
    const std::string packed = test::Gzipped(FRoot, content);
    test::CLatch inputMade;
    Connect(
        [&](CFakeTillSession& till) {
            till.ExpectCommand("<GETFILE FILENAME=\"a.txt\" compression=\"gz\"/>\r\n");
            till.SendReply("<FILE size=\"" + std::to_string(packed.size()) + "\"/>");
            till.Send(std::string_view(packed).substr(0, 1000));
            // The rest only once the operator has clicked and typed at the main window.
            inputMade.Wait();
            till.Send(std::string_view(packed).substr(1000));
        },
        Listing({"a.txt"}));
    Select("RemoteDirList", "a.txt");
    WhenShown("Receiving", [&] {
        // Through the window system, as real input comes: a click on Disconnect and a Delete.
        QWidget* disconnect = Get<QPushButton>("DisconnectButton");
        QTest::mouseClick(FWindow.windowHandle(), Qt::LeftButton, {},
                          disconnect->mapTo(&FWindow, disconnect->rect().center()));
        QTest::keyClick(FWindow.windowHandle(), Qt::Key_Delete);
        inputMade.Release();
    });
    FWindow.Transfer2->trigger();
    QCoreApplication::processEvents();
    EXPECT_TRUE(FWindow.IsConnected());
    EXPECT_EQ(ReadFile(FWork / "a.txt"), content);
    // Only the overwrite question: no delete question came after the transfer.
    EXPECT_TRUE(FDialogs.Texts().isEmpty()) << FDialogs.Texts().join('|').toStdString();
}

// The window on the screen and active, so that the focus can be followed.
class SessionEndTest : public test::CConnectedWindowTest
{
protected:
    void SetUp() override
    {
        CConnectedWindowTest::SetUp();
        FWindow.show();
        FWindow.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&FWindow));
        // The activation hands the focus to the first control a moment later.
        ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::focusWidget() != nullptr; }));
    }
};

TEST_F(SessionEndTest, ATillThatClosesWhileTheWindowIsIdleEndsTheSessionOnce)
{
    test::CLatch closed;
    Connect([&](CFakeTillSession& till) {
        till.CloseWhenReceived();
        closed.Release();
    });
    Get<QTreeView>("RemoteDirList")->setFocus();
    closed.Wait();
    // Noticed without any command: the window watches the connection between operations.
    EXPECT_TRUE(QTest::qWaitFor([this] { return !FWindow.IsConnected(); }, 10000));
    EXPECT_EQ(FDialogs.Texts(), QStringList({TillClosed}));
    EXPECT_EQ(QApplication::focusWidget(), Get<QPushButton>("ConnectButton"));
    // Not connected, the remote side sends nothing and says nothing.
    Get<QLineEdit>("RemotePath")->setFocus();
    QTest::keyClick(Get<QLineEdit>("RemotePath"), Qt::Key_Tab);
    QTest::mouseClick(Get<QToolButton>("RemoteUpButton"), Qt::LeftButton);
    QTest::keyClick(Get<QTreeView>("RemoteDirList"), Qt::Key_F5);
    QCoreApplication::processEvents();
    EXPECT_EQ(FDialogs.Texts().size(), 1);
    EXPECT_EQ(Get<QProgressBar>("Progress")->value(), 0);
}

TEST_F(SessionEndTest, ATillThatClosedBeforeTheNextCommandEndsTheSessionWithOneBox)
{
    Connect([](CFakeTillSession& till) { till.CloseWhenReceived(); });
    FTill.Join();
    // The next command finds the close before the window's watch does.
    FWindow.Refresh1->trigger();
    QCoreApplication::processEvents();
    EXPECT_FALSE(FWindow.IsConnected());
    EXPECT_EQ(FDialogs.Texts(), QStringList({TillClosed}));
    EXPECT_TRUE(Captions("RemoteDirList").isEmpty());
    EXPECT_EQ(QApplication::focusWidget(), Get<QPushButton>("ConnectButton"));
}

TEST_F(SessionEndTest, AReplyLineThatTricklesInEndsTheSessionWithinTheStallWindow)
{
    Connect([](CFakeTillSession& till) {
        till.ExpectCommand("<GETCURDIR/>\r\n");
        // A byte now and then, each well inside the reply wait, the line never ended.
        const std::string line = "\x01"
                                 "EC<CURDIR>C:\\TILL\\and so on and so on and so on";
        for (const char byte : line) {
            if (till.SendUntilClosed(std::string_view(&byte, 1)) == 0) {
                return;
            }
            till.Pause(60ms);
        }
        EXPECT_TRUE(till.WaitForClientClose());
    });
    FWindow.Refresh1->trigger();
    EXPECT_FALSE(FWindow.IsConnected());
    EXPECT_EQ(FDialogs.Texts(), QStringList({"The till stopped sending data."}));
}

} // namespace
} // namespace quorral
