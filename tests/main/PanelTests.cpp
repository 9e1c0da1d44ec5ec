/*
 * Tests both file panels of a window connected through CConnectedWindowTest, whose Connect,
 * Select, Captions and PressEnter helpers drive the window and a scripted fake till. After the
 * connect's own exchange, which gives the remote path C:\TILL and the rows "Data+", "b.txt" and
 * "a.txt", each script lists, in order, the commands the till must hear and the replies it sends
 * back. A command sent early, late or not at all therefore breaks the script, so the tests can
 * also prove that nothing was sent. Folder captions end in "+", and the local panel lists FWork,
 * which holds the folder Sub and note.txt.
 */
#include "ConnectedWindow.h"
#include "files/LocalFolder.h"
#include "files/LocalPath.h"
#include "main/Main.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QToolButton>
#include <QTreeView>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace quorral {
namespace {

using namespace std::chrono_literals;
using test::CFakeTill;
using test::CFakeTillSession;
using test::CScriptedDialogs;

using PanelTest = test::CConnectedWindowTest;
using test::CurDirReply;

TEST_F(PanelTest, ConnectFillsBothPanels)
{
    Connect();
    EXPECT_EQ(Get<QLineEdit>("RemotePath")->text(), "C:\\TILL");
    // b.txt stays ahead of a.txt, so the rows are not sorted into ascending order.
    EXPECT_EQ(Captions("RemoteDirList"), QStringList({"Data+", "b.txt", "a.txt"}));
    // The local panel starts in FWork, shown with a trailing separator.
    EXPECT_EQ(Get<QLineEdit>("LocalPath")->text().toStdString(), EnsureTrailingSeparator(FWork.string()));
    EXPECT_EQ(Captions("LocalDirList"), QStringList({"Sub+", "note.txt"}));
    EXPECT_TRUE(Get<QTreeView>("RemoteDirList")->isEnabled());
    EXPECT_TRUE(Get<QTreeView>("LocalDirList")->isEnabled());
    EXPECT_TRUE(FDialogs.Texts().isEmpty());
}

TEST_F(PanelTest, OpeningARemoteFolderChangesDirectoryAndRefreshes)
{
    Connect([](CFakeTillSession& till) {
        // Opening a folder sends only its bare name, and then the window asks for the current
        // folder and its listing.
        till.ExpectCommand("<CHANGEDIR PATH=\"Data\"/>\r\n");
        till.SendReply("<RESPONSE>OK</RESPONSE>");
        till.ExpectCommand("<GETCURDIR/>\r\n");
        till.SendReply("<CURDIR>C:\\TILL\\Data</CURDIR>");
        till.ExpectCommand("<GETDIRLIST/>\r\n");
        till.SendReply("<DIR><FILE><NAME>inside.csv</NAME></FILE></DIR>");
    });
    FWindow.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&FWindow));
    Select("RemoteDirList", "Data");
    auto* view = Get<QTreeView>("RemoteDirList");
    // visualRect needs the window exposed; the row is clicked once to select it and then
    // double-clicked at its centre.
    const QPoint row = view->visualRect(view->currentIndex()).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, row);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, row);
    // The path shows the folder the till reported, not a path the window joined together itself.
    EXPECT_EQ(Get<QLineEdit>("RemotePath")->text(), "C:\\TILL\\Data");
    EXPECT_EQ(Captions("RemoteDirList"), QStringList({"inside.csv"}));
}

TEST_F(PanelTest, RemoteUpAndRefreshSendTheirCommands)
{
    Connect([](CFakeTillSession& till) {
        // Up sends CHANGEDIR with "..", followed by the same two-command refresh.
        till.ExpectCommand("<CHANGEDIR PATH=\"..\"/>\r\n");
        till.SendReply("<RESPONSE>OK</RESPONSE>");
        till.ExpectCommand("<GETCURDIR/>\r\n");
        till.SendReply("<CURDIR>C:\\</CURDIR>");
        till.ExpectCommand("<GETDIRLIST/>\r\n");
        till.SendReply("<DIR/>");
        till.ExpectCommand("<GETCURDIR/>\r\n");
        till.SendReply("<CURDIR>C:\\</CURDIR>");
        till.ExpectCommand("<GETDIRLIST/>\r\n");
        till.SendReply("<DIR><FOLDER><NAME>TILL</NAME></FOLDER></DIR>");
    });
    QTest::mouseClick(Get<QToolButton>("RemoteUpButton"), Qt::LeftButton);
    EXPECT_EQ(Get<QLineEdit>("RemotePath")->text(), "C:\\");
    // An empty DIR reply leaves the remote list with no rows.
    EXPECT_TRUE(Captions("RemoteDirList").isEmpty());
    // Refresh1 belongs to the remote menu and sends GETCURDIR and GETDIRLIST again.
    FWindow.Refresh1->trigger();
    EXPECT_EQ(Captions("RemoteDirList"), QStringList({"TILL+"}));
}

TEST_F(PanelTest, FailureToGetTheFolderStopsTheRefresh)
{
    Connect([](CFakeTillSession& till) {
        till.ExpectCommand("<GETCURDIR/>\r\n");
        till.SendReply("<FAILEDERROR>Drive not ready</FAILEDERROR>");
        // The listing is not asked for: the next command is the next refresh.
        till.ExpectCommand("<GETCURDIR/>\r\n");
        till.SendReply("<CURDIR>D:\\</CURDIR>");
        till.ExpectCommand("<GETDIRLIST/>\r\n");
        till.SendReply("<FAILEDERROR>Cannot list D:\\</FAILEDERROR>");
    });
    FWindow.Refresh1->trigger();
    ASSERT_EQ(FDialogs.Shown().size(), 1u);
    // A FAILEDERROR reply raises a failure dialog carrying the till's own text, and the remote
    // path keeps its old value.
    EXPECT_EQ(FDialogs.Shown()[0].Kind, CScriptedDialogs::CKind::Failure);
    EXPECT_EQ(FDialogs.Shown()[0].Text, "Drive not ready");
    EXPECT_EQ(Get<QLineEdit>("RemotePath")->text(), "C:\\TILL");

    FWindow.Refresh1->trigger();
    EXPECT_EQ(FDialogs.Texts(), QStringList({"Drive not ready", "Cannot list D:\\"}));
    // The folder and its listing fail independently: the new folder is shown even though its
    // listing failed, and the list stays enabled.
    EXPECT_EQ(Get<QLineEdit>("RemotePath")->text(), "D:\\") << "the new folder is shown";
    EXPECT_EQ(Captions("RemoteDirList"), QStringList({"Data+", "b.txt", "a.txt"})) << "over the old rows";
    EXPECT_TRUE(Get<QTreeView>("RemoteDirList")->isEnabled());
}

TEST_F(PanelTest, MissingRepliesEmptyTheFieldAndTheList)
{
    // The script reads both commands but never replies, so the window waits out each reply.
    Connect([](CFakeTillSession& till) {
        till.ExpectCommand("<GETCURDIR/>\r\n");
        till.ExpectCommand("<GETDIRLIST/>\r\n");
    });
    FWindow.Refresh1->trigger();
    // Missing replies empty the path field and the list but raise no dialog.
    EXPECT_EQ(Get<QLineEdit>("RemotePath")->text(), "");
    EXPECT_TRUE(Captions("RemoteDirList").isEmpty());
    EXPECT_TRUE(FDialogs.Texts().isEmpty());
}

TEST_F(PanelTest, EnterInTheRemotePathAndThenLeavingItChangeFolderTwice)
{
    Connect([](CFakeTillSession& till) {
        till.ExpectCommand("<CHANGEDIR PATH=\"C:\\TILL\\Data\"/>\r\n");
        till.SendReply("<RESPONSE>OK</RESPONSE>");
        till.ExpectCommand("<GETCURDIR/>\r\n");
        till.SendReply("<CURDIR>C:\\TILL\\Data</CURDIR>");
        till.ExpectCommand("<GETDIRLIST/>\r\n");
        till.SendReply("<DIR/>");
        // Leaving the field sends what it now holds: the folder the till reported.
        till.ExpectCommand("<CHANGEDIR PATH=\"C:\\TILL\\Data\"/>\r\n");
        till.SendReply("<RESPONSE>OK</RESPONSE>");
        till.ExpectCommand("<GETCURDIR/>\r\n");
        till.SendReply("<CURDIR>C:\\TILL\\Data</CURDIR>");
        till.ExpectCommand("<GETDIRLIST/>\r\n");
        till.SendReply("<DIR><FILE><NAME>x</NAME></FILE></DIR>");
    });
    FWindow.show();
    FWindow.activateWindow();
    // Leaving the field only emits a focus-out event inside an active window, so the test waits
    // for activation first.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&FWindow));
    auto* path = Get<QLineEdit>("RemotePath");
    path->setFocus();
    path->setText("C:\\TILL\\Data");
    // Enter sends the typed path as the CHANGEDIR argument.
    PressEnter("RemotePath");
    EXPECT_EQ(path->text(), "C:\\TILL\\Data");
    EXPECT_TRUE(Captions("RemoteDirList").isEmpty());
    // Moving focus to the list makes the path field lose focus, which sends the CHANGEDIR a second
    // time.
    Get<QTreeView>("RemoteDirList")->setFocus();
    EXPECT_EQ(Captions("RemoteDirList"), QStringList({"x"}));
}

TEST_F(PanelTest, UnsafeNamesAreRefusedAndNothingIsSent)
{
    Connect([](CFakeTillSession& till) {
        till.ExpectCommand("<GETCURDIR/>\r\n"); // the refresh after the refusals, nothing before it
        till.SendReply(CurDirReply);
        till.ExpectCommand("<GETDIRLIST/>\r\n");
        // &quot; is the XML escape for a double quote, so the folder is listed as a"b.
        till.SendReply("<DIR><FOLDER><NAME>a&quot;b</NAME></FOLDER></DIR>");
    });
    FWindow.Refresh1->trigger();
    Select("RemoteDirList", "a\"b");
    // Opening the quoted folder and entering a quoted path are both refused with a message before
    // any command is written, so the till hears only the refresh.
    FWindow.OpenFolder2->trigger();
    Get<QLineEdit>("RemotePath")->setText("C:\\\"x\"");
    PressEnter("RemotePath");
    EXPECT_EQ(FDialogs.Texts(), QStringList({"This name cannot be sent to the till:\n\na\"b",
                                             "This name cannot be sent to the till:\n\nC:\\\"x\""}));
}

TEST_F(PanelTest, LocalNavigationOpensFoldersAndGoesUp)
{
    Connect();
    Select("LocalDirList", "Sub");
    FWindow.Openfolder1->trigger();
    // Sub is empty, so opening it leaves the local list without rows.
    const std::string sub = EnsureTrailingSeparator((FWork / "Sub").string());
    EXPECT_EQ(Get<QLineEdit>("LocalPath")->text().toStdString(), sub);
    EXPECT_TRUE(Captions("LocalDirList").isEmpty());

    QTest::mouseClick(Get<QToolButton>("LocalUpButton"), Qt::LeftButton);
    EXPECT_EQ(Get<QLineEdit>("LocalPath")->text().toStdString(), EnsureTrailingSeparator(FWork.string()));
    EXPECT_EQ(Captions("LocalDirList"), QStringList({"Sub+", "note.txt"}));

    // A folder that does not exist is accepted as typed, gains a trailing separator, is listed as
    // empty and raises no dialog.
    Get<QLineEdit>("LocalPath")->setText(QString::fromStdString((FWork / "missing").string()));
    PressEnter("LocalPath");
    EXPECT_EQ(Get<QLineEdit>("LocalPath")->text().toStdString(),
              EnsureTrailingSeparator((FWork / "missing").string()));
    EXPECT_TRUE(Captions("LocalDirList").isEmpty());
    EXPECT_TRUE(Get<QTreeView>("LocalDirList")->isEnabled());
    EXPECT_TRUE(FDialogs.Texts().isEmpty());
}

TEST_F(PanelTest, WithoutAConnectionOnlyTheLocalUpButtonActs)
{
    Connect();
    // Disconnecting empties the local path, so the checks below start from an empty field.
    FWindow.DisconnectFromTill();
    // Local: Enter, Refresh and a double click do nothing; Up lists the working folder.
    PressEnter("LocalPath");
    FWindow.MenuItem1->trigger();
    EXPECT_EQ(Get<QLineEdit>("LocalPath")->text(), "");
    EXPECT_TRUE(Captions("LocalDirList").isEmpty());
    // The Up button lists the working folder while leaving the path field empty.
    QTest::mouseClick(Get<QToolButton>("LocalUpButton"), Qt::LeftButton);
    EXPECT_EQ(Get<QLineEdit>("LocalPath")->text(), "");
    EXPECT_EQ(Captions("LocalDirList"), QStringList({"Sub+", "note.txt"}));
    Select("LocalDirList", "Sub");
    // Opening Sub does nothing while disconnected: the path stays empty.
    FWindow.Openfolder1->trigger();
    EXPECT_EQ(Get<QLineEdit>("LocalPath")->text(), "");

    // Remote: the up button and leaving the path field send nothing and say nothing.
    Get<QLineEdit>("RemotePath")->setText("typed");
    QTest::mouseClick(Get<QToolButton>("RemoteUpButton"), Qt::LeftButton);
    PressEnter("RemotePath");
    EXPECT_TRUE(FDialogs.Shown().empty()) << FDialogs.Texts().join('|').toStdString();
    EXPECT_EQ(Get<QLineEdit>("RemotePath")->text(), "typed");
}

// Runs without the fixture so that the till answers neither command of the connect.
TEST(SilentTill, ConnectSucceedsAfterTwoWaitsWithAnEmptyRemotePanel)
{
    CScriptedDialogs dialogs;
    TfmMain window{&dialogs, test::QuickOptions()};
    CFakeTill till;
    std::vector<std::string> commands;
    till.Play([&](CFakeTillSession& session) {
        // Each ReadCommand takes one command and replies nothing, so both of the window's waits
        // for the current folder and the listing run out.
        commands.push_back(session.ReadCommand());
        commands.push_back(session.ReadCommand());
        session.WaitForClientClose();
    });
    window.findChild<QComboBox*>("Port")->setEditText(QString::number(till.Port()));
    // Connecting still counts as a success; the remote path and list are simply left empty.
    EXPECT_TRUE(window.ConnectToTill());
    EXPECT_TRUE(window.IsConnected());
    EXPECT_EQ(window.findChild<QLineEdit*>("RemotePath")->text(), "");
    EXPECT_EQ(window.findChild<QTreeView*>("RemoteDirList")->model()->rowCount(), 0);
    window.DisconnectFromTill();
    till.Join();
    // The commands are compared only after Join, once the script thread has finished writing them.
    EXPECT_EQ(commands, (std::vector<std::string>{"<GETCURDIR/>\r\n", "<GETDIRLIST/>\r\n"}));
}

} // namespace
} // namespace quorral
