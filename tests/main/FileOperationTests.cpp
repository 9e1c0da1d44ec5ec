/*
 * Tests of the file operations in the window's two lists: popup entries, delete, rename and new
 * folder, both on the till and in the local working folder. Each test connects with a script of
 * the commands the fake till must receive after the refresh, in order, and the replies it gives.
 * Scripted dialogs record every box shown and give the answers set beforehand. Results are checked
 * through the rows' captions, the boxes shown and the files on disk, so a command the script does
 * not expect, or one it expects that never comes, shows up in the till's session.
 */
#include "ConnectedWindow.h"

#include <QLineEdit>
#include <QMenu>
#include <QToolButton>

namespace fs = std::filesystem;

namespace quorral {
namespace {

using test::CFakeTillSession;
using test::CScriptedDialogs;
using test::ExpectRefresh;
using FileOperationTest = test::CConnectedWindowTest;

// The in-place editor of a list, when one is open.
QLineEdit* Editor(QTreeView* list)
{
    // A hidden line edit still among the viewport's children counts as no editor, so only an edit
    // in progress is returned.
    QLineEdit* editor = list->viewport()->findChild<QLineEdit*>();
    return editor != nullptr && editor->isVisible() ? editor : nullptr;
}

QStringList VisibleEntries(QMenu* menu)
{
    // Emitting aboutToShow lets whatever is connected to it set each action's visibility for the
    // current selection, as when the menu really opens, without showing the menu.
    emit menu->aboutToShow();
    QStringList visible;
    for (const QAction* action : menu->actions()) {
        if (action->isVisible()) {
            visible << action->text();
        }
    }
    return visible;
}

TEST_F(FileOperationTest, PopupShowsTheEntryThatFitsTheSelectedRow)
{
    Connect();
    // With no row selected only the general entries show; a file row adds Transfer and a folder
    // row adds Open Folder, whose text differs in case between the remote and local menus.
    EXPECT_EQ(VisibleEntries(FWindow.Remote_RightClickMenu), QStringList({"Refresh", "New Folder"}));
    Select("RemoteDirList", "a.txt");
    EXPECT_EQ(VisibleEntries(FWindow.Remote_RightClickMenu),
              QStringList({"Transfer", "Refresh", "New Folder"}));
    Select("RemoteDirList", "Data");
    EXPECT_EQ(VisibleEntries(FWindow.Remote_RightClickMenu),
              QStringList({"Open Folder", "Refresh", "New Folder"}));
    Select("LocalDirList", "Sub");
    EXPECT_EQ(VisibleEntries(FWindow.Local_RightClickMenu),
              QStringList({"Open folder", "Refresh", "New Folder"}));
    Select("LocalDirList", "note.txt");
    EXPECT_EQ(VisibleEntries(FWindow.Local_RightClickMenu),
              QStringList({"Transfer", "Refresh", "New Folder"}));
}

TEST_F(FileOperationTest, RemoteDeleteAsksThenSendsAndDropsTheRowEvenWhenRefused)
{
    // The script has no command for b.txt, whose question is answered No, and it ends with the
    // refresh triggered at the end of the test.
    Connect([](CFakeTillSession& till) {
        till.ExpectCommand("<DELETEFILE filename=\"a.txt\"/>\r\n");
        till.SendReply("<RESPONSE>OK</RESPONSE>");
        till.ExpectCommand("<DELETEFOLDER path=\"Data\"/>\r\n");
        till.SendReply("<FAILEDERROR>Folder Data is not empty</FAILEDERROR>");
        ExpectRefresh(till, "C:\\TILL", "<DIR/>");
    });
    auto* list = Get<QTreeView>("RemoteDirList");
    Select("RemoteDirList", "b.txt");
    FDialogs.Answer(QMessageBox::No);
    QTest::keyClick(list, Qt::Key_Delete);
    // After the refusal the row and the till are left as they were.
    EXPECT_EQ(Captions("RemoteDirList"), QStringList({"Data+", "b.txt", "a.txt"}));

    Select("RemoteDirList", "a.txt");
    QTest::keyClick(list, Qt::Key_Delete);
    Select("RemoteDirList", "Data");
    QTest::keyClick(list, Qt::Key_Delete);
    // Both rows are gone, although the till refused to delete the folder.
    EXPECT_EQ(Captions("RemoteDirList"), QStringList({"b.txt"}));
    // The boxes shown are the question for b.txt, the questions for a.txt and Data, then the
    // till's failure text for Data.
    ASSERT_EQ(FDialogs.Shown().size(), 4u);
    EXPECT_EQ(FDialogs.Shown()[0].Title, "Delete file");
    EXPECT_EQ(FDialogs.Shown()[0].Text, "Delete\n\nb.txt\n\nAre you sure?");
    EXPECT_EQ(FDialogs.Shown()[2].Title, "Delete folder");
    EXPECT_EQ(FDialogs.Shown()[3].Kind, CScriptedDialogs::CKind::Failure);
    EXPECT_EQ(FDialogs.Shown()[3].Text, "Folder Data is not empty");
    // The refresh is the last thing the script expects, so it confirms that no other command came
    // between the deletes and it.
    FWindow.Refresh1->trigger(); // nothing else reached the till before this
}

TEST_F(FileOperationTest, LocalDeleteRemovesFilesAndWholeFolders)
{
    // A dot file and an empty subfolder make Sub non-empty, so the delete must take the whole
    // tree.
    std::ofstream(FWork / "Sub" / ".config") << "x";
    fs::create_directories(FWork / "Sub" / "deeper");
    Connect();
    auto* list = Get<QTreeView>("LocalDirList");
    Select("LocalDirList", "note.txt");
    QTest::keyClick(list, Qt::Key_Delete);
    Select("LocalDirList", "Sub");
    QTest::keyClick(list, Qt::Key_Delete);
    EXPECT_FALSE(fs::exists(FWork / "note.txt"));
    EXPECT_FALSE(fs::exists(FWork / "Sub"));
    EXPECT_TRUE(Captions("LocalDirList").isEmpty());
    // Each delete asks first; the second box is the question for the folder.
    EXPECT_EQ(FDialogs.Shown()[1].Title, "Delete folder");
}

TEST_F(FileOperationTest, KeysNeedAConnectionAndASelectedRow)
{
    Connect();
    auto* list = Get<QTreeView>("LocalDirList");
    // With nothing selected, neither F5 nor Delete does anything, and no box is shown.
    QTest::keyClick(list, Qt::Key_F5); // no selection: not even a refresh
    QTest::keyClick(list, Qt::Key_Delete);
    EXPECT_TRUE(FDialogs.Shown().empty());
    // The window is shown so that the in-place editor can become visible, which Editor requires.
    FWindow.show();
    Select("LocalDirList", "note.txt");
    QTest::keyClick(list, Qt::Key_F2);
    ASSERT_NE(Editor(list), nullptr) << "F2 edits while connected";
    QTest::keyClick(Editor(list), Qt::Key_Escape);
    FWindow.DisconnectFromTill();
    // After the disconnect the up button lists the local folder again, so there are rows to
    // select; Delete and F2 must still do nothing.
    QTest::mouseClick(Get<QToolButton>("LocalUpButton"), Qt::LeftButton); // rows, without a connection
    Select("LocalDirList", "note.txt");
    QTest::keyClick(list, Qt::Key_Delete);
    QTest::keyClick(list, Qt::Key_F2);
    EXPECT_TRUE(FDialogs.Shown().empty());
    EXPECT_TRUE(fs::exists(FWork / "note.txt"));
    EXPECT_EQ(Editor(list), nullptr) << "no edit started";
}

TEST_F(FileOperationTest, RenamingSendsBareNamesAndNothingWhenUnchanged)
{
    Connect([](CFakeTillSession& till) {
        till.ExpectCommand("<MOVEFILE from=\"a.txt\" to=\"b2.txt\"/>\r\n");
        till.SendReply("<FAILEDERROR>b2.txt exists</FAILEDERROR>");
        // "Data" to "Data" sends nothing: a till would answer that it exists.
        till.ExpectCommand("<MOVEFILE from=\"b.txt\" to=\"c.txt\"/>\r\n");
        till.SendReply("<RESPONSE>OK</RESPONSE>");
    });
    auto* list = Get<QTreeView>("RemoteDirList");
    const auto rename = [&](const char* from, const char* to) {
        Select("RemoteDirList", from);
        // Setting the model's data commits a new name as a finished edit would.
        list->model()->setData(list->currentIndex(), QString::fromLatin1(to));
    };
    // The till refuses this rename; its failure text is the first box shown.
    rename("a.txt", "b2.txt");
    rename("Data", "Data");
    // A name with a double quote is refused before anything is sent, so the script holds no
    // command for it.
    rename("b.txt", "quote\"d");
    rename("b.txt", "c.txt");
    // A rename that failed leaves the row as it was.
    EXPECT_EQ(Captions("RemoteDirList"), QStringList({"Data+", "c.txt", "a.txt"}));
    EXPECT_EQ(FDialogs.Texts(),
              QStringList({"b2.txt exists", "This name cannot be sent to the till:\n\nquote\"d"}));
}

// A till creates no name Windows would change or take for a device: such a new name is refused with
// the name and the reason and nothing is sent, while the till's own CON can still be renamed.
TEST_F(FileOperationTest, ARenameToANameTheTillCannotCreateSendsNothing)
{
    Connect([](CFakeTillSession& till) {
        till.ExpectCommand("<MOVEFILE from=\"b.txt\" to=\"c.txt\"/>\r\n");
        till.SendReply("<RESPONSE>OK</RESPONSE>");
    });
    auto* list = Get<QTreeView>("RemoteDirList");
    const auto rename = [&](const char* from, const QString& to) {
        Select("RemoteDirList", from);
        list->model()->setData(list->currentIndex(), to);
    };
    rename("a.txt", QStringLiteral("report.txt."));
    rename("a.txt", QStringLiteral("nul.txt"));
    // A superscript digit after COM is also taken for a device name.
    rename("a.txt", QStringLiteral("COM\u00B9"));
    rename("b.txt", QStringLiteral("c.txt"));
    // None of the refused names reached the till; the only command is the rename of b.txt.
    EXPECT_EQ(Captions("RemoteDirList"), QStringList({"Data+", "c.txt", "a.txt"}));
    const QString device =
        QStringLiteral("The till cannot use this name, as a till keeps it for a device (CON, "
                       "PRN, AUX, NUL, COM1, LPT1 and the like, with any extension):\n\n");
    EXPECT_EQ(FDialogs.Texts(),
              QStringList({QStringLiteral("The till cannot use this name, as a till drops a dot "
                                          "or space at the end of a name:\n\nreport.txt."),
                           device + QStringLiteral("nul.txt"), device + QStringLiteral("COM\u00B9")}));
}

TEST_F(FileOperationTest, LocalRenameWorksWithoutAConnectionButNeverReplaces)
{
    std::ofstream(FWork / "other.txt") << "other";
    auto* list = Get<QTreeView>("LocalDirList");
    // No connection here: the up button alone fills the local list.
    QTest::mouseClick(Get<QToolButton>("LocalUpButton"), Qt::LeftButton); // lists the working folder
    Select("LocalDirList", "note.txt");
    list->model()->setData(list->currentIndex(), QStringLiteral("renamed.txt"));
    EXPECT_TRUE(fs::exists(FWork / "renamed.txt"));
    EXPECT_FALSE(fs::exists(FWork / "note.txt"));
    Select("LocalDirList", "renamed.txt");
    // other.txt already exists, so this rename must fail and leave both files as they are.
    list->model()->setData(list->currentIndex(), QStringLiteral("other.txt"));
    EXPECT_TRUE(fs::exists(FWork / "renamed.txt")) << "a taken name is not replaced";
    // Five bytes is the text written to other.txt above, so its content was not replaced.
    EXPECT_EQ(fs::file_size(FWork / "other.txt"), 5u);
    EXPECT_EQ(Captions("LocalDirList").count("other.txt"), 1) << "the row keeps its name";
    ASSERT_EQ(FDialogs.Shown().size(), 1u);
    EXPECT_EQ(FDialogs.Shown()[0].Kind, CScriptedDialogs::CKind::Failure);
    EXPECT_EQ(FDialogs.Shown()[0].Text, "Cannot rename \"renamed.txt\" to \"other.txt\": File exists.");
}

// Every local operation that fails says so, in the box of a till's failure, naming the entry and
// the system's reason; the row stays as it was.
TEST_F(FileOperationTest, LocalFailuresAreShownWithTheEntryAndTheReason)
{
    Connect();
    std::ofstream(FWork / "gone.txt") << "x";
    fs::create_directory(FWork / "Gone");
    // MenuItem1 relists the local folder, so rows for both entries exist before they are removed
    // on disk.
    FWindow.MenuItem1->trigger(); // the local list now shows both
    // Meanwhile another program removes both and puts a file where a new folder would go.
    fs::remove(FWork / "gone.txt");
    fs::remove(FWork / "Gone");
    // A file named New Folder makes the new-folder action below fail with the system's reason.
    std::ofstream(FWork / "New Folder") << "x";
    auto* list = Get<QTreeView>("LocalDirList");
    Select("LocalDirList", "gone.txt");
    list->model()->setData(list->currentIndex(), QStringLiteral("moved.txt"));
    Select("LocalDirList", "gone.txt");
    QTest::keyClick(list, Qt::Key_Delete);
    Select("LocalDirList", "Gone");
    QTest::keyClick(list, Qt::Key_Delete);
    // MenuItem2 creates a new local folder, as the last test shows.
    FWindow.MenuItem2->trigger();
    QStringList failures;
    for (const CScriptedDialogs::CShown& shown : FDialogs.Shown()) {
        if (shown.Kind == CScriptedDialogs::CKind::Failure) {
            EXPECT_EQ(shown.Title, "Error");
            failures << shown.Text;
        }
    }
    // Each failure names the entry and the system's reason, in the order the operations ran.
    EXPECT_EQ(failures,
              QStringList({"Cannot rename \"gone.txt\" to \"moved.txt\": No such file or directory.",
                           "Cannot delete \"gone.txt\": No such file or directory.",
                           "Cannot delete \"Gone\": No such file or directory.",
                           "Cannot create \"New Folder\": File exists."}));
    // The rows are not refreshed after the failures, so the removed entries still show, folders
    // marked with a plus.
    EXPECT_EQ(Captions("LocalDirList"), QStringList({"Gone+", "Sub+", "gone.txt", "note.txt"}));
}

TEST_F(FileOperationTest, DotRowsCannotBeEdited)
{
    // The listing holds a dot row and a plain file row; only the plain one may be edited.
    Connect({}, "<DIR><FILE><NAME>..</NAME></FILE><FILE><NAME>x</NAME></FILE></DIR>");
    const QAbstractItemModel* model = Get<QTreeView>("RemoteDirList")->model();
    EXPECT_FALSE(model->flags(model->index(0, 0)).testFlag(Qt::ItemIsEditable));
    EXPECT_TRUE(model->flags(model->index(1, 0)).testFlag(Qt::ItemIsEditable));
}

TEST_F(FileOperationTest, NewRemoteFolderTakesTheFirstFreeNameAndStartsEditing)
{
    // New Folder and New Folder 3 are taken, so the first free name is New Folder 2; after the
    // refresh, names 1 to 3 are taken and the next is New Folder 4.
    Connect(
        [](CFakeTillSession& till) {
            till.ExpectCommand("<NEWFOLDER path=\"New Folder 2\"/>\r\n");
            till.SendReply("<RESPONSE>OK</RESPONSE>");
            ExpectRefresh(till, "C:\\TILL",
                          "<DIR><FOLDER><NAME>New Folder</NAME></FOLDER><FOLDER><NAME>New Folder 2</NAME>"
                          "</FOLDER><FOLDER><NAME>New Folder 3</NAME></FOLDER></DIR>");
            till.ExpectCommand("<NEWFOLDER path=\"New Folder 4\"/>\r\n");
            till.SendReply("<FAILEDERROR>Read-only medium</FAILEDERROR>");
        },
        "<DIR><FOLDER><NAME>New Folder</NAME></FOLDER><FOLDER><NAME>New Folder 3</NAME></FOLDER></DIR>");
    FWindow.show();
    FWindow.NewFolder1->trigger();
    auto* list = Get<QTreeView>("RemoteDirList");
    // The new folder's row becomes current and is opened for editing at once.
    EXPECT_EQ(list->currentIndex().data().toString(), "New Folder 2");
    ASSERT_NE(Editor(list), nullptr);
    QTest::keyClick(Editor(list), Qt::Key_Escape);
    FWindow.NewFolder1->trigger();
    EXPECT_EQ(FDialogs.Texts(), QStringList({"Read-only medium"}));
    // Three rows are those of the refresh after the first folder; a refused creation does not
    // refresh.
    EXPECT_EQ(Captions("RemoteDirList").size(), 3) << "no refresh after a refusal";
}

TEST_F(FileOperationTest, NewLocalFolderIsCreatedAndItsRowEdited)
{
    // A folder named in lower case already exists, yet the window takes New Folder 2, so the taken
    // name is matched without regard to case.
    fs::create_directory(FWork / "new folder");
    Connect();
    FWindow.show();
    FWindow.MenuItem2->trigger();
    EXPECT_TRUE(fs::is_directory(FWork / "New Folder 2"));
    auto* list = Get<QTreeView>("LocalDirList");
    EXPECT_EQ(list->currentIndex().data().toString(), "New Folder 2");
    EXPECT_NE(Editor(list), nullptr);
}

} // namespace
} // namespace quorral
