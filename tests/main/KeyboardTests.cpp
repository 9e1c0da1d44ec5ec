// The window worked as an operator works it: real key presses go to whatever has the focus, real
// clicks to a place on the window, and each step says where the focus must be afterwards. The till
// hears exactly the commands each sequence lists; the refresh every connected sequence ends with
// shows that nothing else reached it before.
#include "ConnectedWindow.h"
#include "files/LocalPath.h"

#include <QCursor>
#include <QDialog>
#include <QMenu>
#include <QProgressBar>
#include <QTimer>

#include <atomic>
#include <thread>

namespace fs = std::filesystem;

namespace quorral {
namespace {

using namespace std::chrono_literals;
using test::CFakeTill;
using test::CFakeTillSession;
using test::CScriptedDialogs;
using test::ExpectAnswered;
using test::ExpectRefresh;

// Declared ahead of CStep because each step's callback takes the fixture, and the fixture's base
// WithParamInterface<CSequence> needs CStep to be a complete type first.
class KeyboardTest;

// One thing the operator does, and the control that must have the focus afterwards.
struct CStep
{
    // Runs against the live fixture, so a step reads the window, the dialogs or the till port when
    // it runs, not when the table is built.
    std::function<void(KeyboardTest&)> Do;
    // Compared with FocusName() after Do returns. "none" means no widget has the focus, and
    // "<list>/editor" means an in-place editor of that list has it.
    QString Focus;
};

// One parameter of the suite: a named session, what the fake till expects, the steps with their
// focus checks, the box texts expected and an optional last check.
struct CSequence
{
    // Also used as the gtest parameter name by the INSTANTIATE lambda and by PrintTo. It must
    // therefore be a valid identifier and unique across the table.
    const char* Name;
    // What the till hears after the two refreshes of the connect; empty when the sequence never
    // connects.
    CFakeTill::Script Till;
    // Run in order, and each is followed at once by its focus check.
    std::vector<CStep> Steps;
    // The texts of the boxes shown, in order.
    QStringList Boxes;
    // Optional; an empty function is skipped. It runs after the closing refresh and after the box
    // texts have been compared.
    std::function<void(KeyboardTest&)> Check;
};

// Lets gtest print a failing parameter by its Name instead of dumping the struct's bytes.
void PrintTo(const CSequence& sequence, std::ostream* out)
{
    *out << sequence.Name;
}

// Parameterised fixture for the sequence table. It also exposes the protected members of
// CConnectedWindowTest that the free step builders and check lambdas need, because those lambdas
// run outside the class.
class KeyboardTest : public test::CConnectedWindowTest, public ::testing::WithParamInterface<CSequence>
{
public:
    using CConnectedWindowTest::Captions;
    using CConnectedWindowTest::Get;
    // Public accessors for the step and check lambdas, which cannot reach the protected FWindow,
    // FDialogs, FWork and FTill.
    TfmMain& Window() { return FWindow; }
    CScriptedDialogs& Dialogs() { return FDialogs; }
    const fs::path& Work() const { return FWork; }
    int TillPort() const { return FTill.Port(); }

    // Real key and mouse events go to the active window, so this must run before any step.
    // ActivatedAgain also calls it to give the activation back after a box.
    void Show()
    {
        FWindow.show();
        FWindow.activateWindow();
        // Fails here if the window never becomes active, because every later focus check would
        // otherwise be meaningless.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&FWindow));
    }

    // The control that has the focus; an in-place editor counts as "<list>/editor".
    QString FocusName() const
    {
        // Qt reports the innermost focused widget, which may sit inside a control, so the name is
        // worked out from it.
        QWidget* focused = QApplication::focusWidget();
        if (focused == nullptr) {
            return QStringLiteral("none");
        }
        QWidget* control = focused;
        // Climbs to the direct child of the window. A focused inner widget therefore reports its
        // control's objectName; for example, a row editor climbs through the viewport to
        // RemoteDirList.
        while (control->parentWidget() != nullptr && control->parentWidget() != &FWindow) {
            control = control->parentWidget();
        }
        // A result counts as an editor only when the climb left the focused widget and ended at a
        // tree view. A focused tree view has control == focused and reports its plain name.
        if (control != focused && qobject_cast<QTreeView*>(control) != nullptr) {
            return control->objectName() + QStringLiteral("/editor");
        }
        return control->objectName();
    }

    // The key goes through the window handle, so Qt delivers it to whatever has the focus, as a
    // real key press would. The int is cast to Qt::Key when sent.
    void Key(int key, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::keyClick(FWindow.windowHandle(), static_cast<Qt::Key>(key), modifiers);
    }
    void Type(const QString& text)
    {
        // Unlike Key, this types straight into the focused widget, so it asserts that one exists
        // before typing.
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        QTest::keyClicks(focused, text);
    }
    // A place on the window: the middle of a control, or of a list's row (below the last row for
    // an empty caption).
    QPoint At(const char* control, const QString& row = {}, bool onRow = false)
    {
        // qobject_cast gives null for a control that is not a tree view, and such a control always
        // gets its centre.
        auto* list = qobject_cast<QTreeView*>(Get<QWidget>(control));
        if (!onRow || list == nullptr) {
            QWidget* widget = Get<QWidget>(control);
            return widget->mapTo(&FWindow, widget->rect().center());
        }
        // Default point: horizontally centred, 4 pixels above the viewport's bottom edge, which is
        // below the last row when the rows do not fill the viewport. An empty caption keeps this
        // point so the click lands on empty space.
        QPoint inViewport(list->viewport()->width() / 2, list->viewport()->height() - 4);
        if (!row.isEmpty()) {
            // Searches column 0 from the first row for one row whose displayed text matches.
            // Without MatchCaseSensitive, MatchFixedString compares ignoring case.
            const QModelIndexList found = list->model()->match(list->model()->index(0, 0), Qt::DisplayRole,
                                                               row, 1, Qt::MatchFixedString);
            // A caption that is not found fails the check but still returns the bottom point, so
            // the step runs on and later checks still report.
            EXPECT_FALSE(found.isEmpty()) << row.toStdString();
            if (!found.isEmpty()) {
                inViewport = list->visualRect(found.first()).center();
            }
        }
        // Converts to window coordinates, which Click and DoubleClick send through the window
        // handle.
        return list->viewport()->mapTo(&FWindow, inViewport);
    }
    void Click(const QPoint& at, Qt::MouseButton button = Qt::LeftButton)
    {
        // Sent to the window handle at a point, so Qt picks the widget under that point and moves
        // the focus as a real click would.
        QTest::mouseClick(FWindow.windowHandle(), button, {}, at);
    }
    void DoubleClick(const QPoint& at) { QTest::mouseDClick(FWindow.windowHandle(), Qt::LeftButton, {}, at); }

    // The entries of the open popup menu that can be seen; the menu is then closed with Escape.
    QStringList ShownEntriesThenEscape()
    {
        // Null when no popup opened. The failed expectation then reports it, and an empty list
        // makes the comparison in PopupOffers fail as well.
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        EXPECT_NE(menu, nullptr) << "no popup menu is open";
        if (menu == nullptr) {
            return {};
        }
        QStringList visible;
        // Hidden actions are left out, so the list holds only what the window chose to show for
        // the spot that was clicked.
        for (const QAction* action : menu->actions()) {
            if (action->isVisible()) {
                visible << action->text();
            }
        }
        // Closing the menu lets the following key steps reach the list again.
        QTest::keyClick(menu, Qt::Key_Escape);
        return visible;
    }
};

// Step builders capture their arguments by value. The captured const char* values point at string
// literals in the table, which last for the whole program.
CStep Press(int key, const char* focus, Qt::KeyboardModifiers modifiers = {})
{
    return {[key, modifiers](KeyboardTest& test) { test.Key(key, modifiers); }, QString::fromLatin1(focus)};
}
// Replaces the whole text of the focused field.
CStep Retype(const char* text, const char* focus)
{
    return {[text](KeyboardTest& test) {
                // Ctrl+A selects all the text first, so typing replaces it. For example,
                // Retype("z.txt") in an editor holding "a.txt" leaves "z.txt".
                test.Key(Qt::Key_A, Qt::ControlModifier);
                test.Type(QString::fromLatin1(text));
            },
            QString::fromLatin1(focus)};
}
CStep Click(const char* control, const char* focus)
{
    return {[control](KeyboardTest& test) { test.Click(test.At(control)); }, QString::fromLatin1(focus)};
}
CStep ClickRow(const char* list, const char* row, const char* focus, Qt::MouseButton button = Qt::LeftButton)
{
    return {[list, row, button](KeyboardTest& test) {
                // With Qt::RightButton this opens the context menu that a following PopupOffers
                // reads.
                test.Click(test.At(list, QString::fromLatin1(row), true), button);
            },
            QString::fromLatin1(focus)};
}
CStep DoubleClickRow(const char* list, const char* row, const char* focus)
{
    return {
        [list, row](KeyboardTest& test) { test.DoubleClick(test.At(list, QString::fromLatin1(row), true)); },
        QString::fromLatin1(focus)};
}
// From this step on, boxes take the activation as real ones do (see CScriptedDialogs).
CStep BoxesTakeActivation(const char* focus)
{
    return {[](KeyboardTest& test) { test.Dialogs().TakeActivation(); }, QString::fromLatin1(focus)};
}
// The window manager hands the activation back to the window once a box has gone.
CStep ActivatedAgain(const char* focus)
{
    // Show() activates the window again and waits until it is active.
    return {[](KeyboardTest& test) { test.Show(); }, QString::fromLatin1(focus)};
}
CStep PopupOffers(QStringList entries, const char* focus)
{
    // Checks the entries in their order, and the focus checked afterwards is where the focus lands
    // after Escape.
    return {[entries](KeyboardTest& test) { EXPECT_EQ(test.ShownEntriesThenEscape(), entries); },
            QString::fromLatin1(focus)};
}

TEST_P(KeyboardTest, EveryStepSendsWhatItShouldAndLeavesTheFocusWhereTheOperatorIs)
{
    const CSequence& sequence = GetParam();
    // An empty Till script marks a sequence that never connects, so no session is played and the
    // port field keeps the value the fixture gave it.
    if (sequence.Till) {
        // The script answers the connect's refresh, then the sequence's own commands, and then
        // blocks until the window closes the connection.
        FTill.Play([&sequence](CFakeTillSession& till) {
            ExpectRefresh(till);
            sequence.Till(till);
            till.WaitForClientClose();
        });
        // Points the port combo at the fake till's port, so the Connect click in the first step
        // reaches it.
        Get<QComboBox>("Port")->setEditText(QString::number(FTill.Port()));
    }
    Show();
    for (std::size_t i = 0; i < sequence.Steps.size(); ++i) {
        // Failure messages number the steps from 1; for example, Steps[2] is reported as "step 3".
        SCOPED_TRACE("step " + std::to_string(i + 1));
        sequence.Steps[i].Do(*this);
        // Checked after every step, so a wrong focus fails at the step that caused it even if a
        // later step puts it right.
        EXPECT_EQ(FocusName(), sequence.Steps[i].Focus);
    }
    // The closing refresh is sent only while connected. DisconnectHandsTheFocusBackToConnect ends
    // disconnected, and its empty script expects nothing after the connect.
    if (FWindow.IsConnected()) {
        FWindow.Refresh1->trigger();
    }
    // Compared after the closing refresh, so a box raised by that refresh would also show up here.
    EXPECT_EQ(FDialogs.Texts(), sequence.Boxes);
    if (sequence.Check) {
        sequence.Check(*this);
    }
    // Every sequence, even one whose checks failed, must leave the override cursor stack empty.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the busy pointer stayed";
}

std::string DeleteQuestion(const char* caption)
{
    // The exact text of the delete question; for example, "a.txt" gives "Delete\n\na.txt\n\nAre
    // you sure?". It must match the window's wording character for character.
    return std::string("Delete\n\n") + caption + "\n\nAre you sure?";
}

// In each Till script the commands are listed in the order the steps cause them, and the last
// ExpectRefresh is the closing one sent by the test body.
const CSequence Sequences[] = {
    {"ConnectClickARowThenDeleteTwiceWorksDownTheList",
     [](CFakeTillSession& till) {
         ExpectAnswered(till, "<DELETEFILE filename=\"a.txt\"/>\r\n");
         ExpectAnswered(till, "<DELETEFILE filename=\"b.txt\"/>\r\n");
         // The closing refresh; no refresh is listed between the two deletes.
         ExpectRefresh(till);
     },
     {Click("ConnectButton", "DisconnectButton"), ClickRow("RemoteDirList", "a.txt", "RemoteDirList"),
      Press(Qt::Key_Delete, "RemoteDirList"),
      // The row now in the deleted one's place (the last row: the one before it) is selected.
      Press(Qt::Key_Delete, "RemoteDirList")},
     {QString::fromStdString(DeleteQuestion("a.txt")), QString::fromStdString(DeleteQuestion("b.txt"))},
     {}},
    {"LaptopKeysOpenGoUpTransferAndOfferTheMenu",
     [](CFakeTillSession& till) {
         ExpectAnswered(till, "<CHANGEDIR PATH=\"Data\"/>\r\n");
         // The till reports the Data folder holding the single file in.csv.
         ExpectRefresh(till, "C:\\TILL\\Data", "<DIR><FILE><NAME>in.csv</NAME></FILE></DIR>");
         ExpectAnswered(till, "<CHANGEDIR PATH=\"..\"/>\r\n");
         ExpectRefresh(till);
         // Return on note.txt uploads it. The script reads exactly the byte count the command
         // announces before replying, which keeps the stream in step for the refreshes that
         // follow.
         till.ExpectCommand("<SENDFILE filename=\"note.txt\" size=\"21\" compression=\"gz\"/>\r\n");
         till.ReadRaw(21);
         till.SendReply("<RESPONSE>OK</RESPONSE>");
         // The refresh after the upload; the one after it is the closing refresh.
         ExpectRefresh(till);
         ExpectRefresh(till);
     },
     {Click("ConnectButton", "DisconnectButton"), ClickRow("RemoteDirList", "Data", "RemoteDirList"),
      Press(Qt::Key_Return, "RemoteDirList"), Press(Qt::Key_Backspace, "RemoteDirList"),
      Press(Qt::Key_F10, "RemoteDirList", Qt::ShiftModifier),
      PopupOffers({"Refresh", "New Folder"}, "RemoteDirList"),
      ClickRow("LocalDirList", "Sub", "LocalDirList"), Press(Qt::Key_Return, "LocalDirList"),
      Press(Qt::Key_Backspace, "LocalDirList"), ClickRow("LocalDirList", "note.txt", "LocalDirList"),
      Press(Qt::Key_F10, "LocalDirList", Qt::ShiftModifier),
      PopupOffers({"Transfer", "Refresh", "New Folder"}, "LocalDirList"),
      Press(Qt::Key_Return, "LocalDirList")},
     {},
     [](KeyboardTest& test) {
         // Return on Sub and then Backspace lead back to the work folder, and Return on a file
         // transfers it instead of opening it, so LocalPath ends at the work folder.
         EXPECT_EQ(test.Get<QLineEdit>("LocalPath")->text().toStdString(),
                   EnsureTrailingSeparator(test.Work().string()));
     }},
    {"RefreshKeepsTheRowTheOperatorWasOn",
     [](CFakeTillSession& till) {
         ExpectRefresh(till); // F5
         ExpectAnswered(till, "<DELETEFILE filename=\"b.txt\"/>\r\n");
         ExpectRefresh(till);
     },
     {Click("ConnectButton", "DisconnectButton"), ClickRow("RemoteDirList", "b.txt", "RemoteDirList"),
      Press(Qt::Key_F5, "RemoteDirList"), Press(Qt::Key_Delete, "RemoteDirList"),
      ClickRow("LocalDirList", "note.txt", "LocalDirList"), Press(Qt::Key_F5, "LocalDirList")},
     {QString::fromStdString(DeleteQuestion("b.txt"))},
     [](KeyboardTest& test) {
         // F5 on the local list must leave note.txt as the one selected row.
         const QModelIndexList selected =
             test.Get<QTreeView>("LocalDirList")->selectionModel()->selectedRows();
         ASSERT_EQ(selected.size(), 1);
         EXPECT_EQ(selected.first().data().toString(), "note.txt");
     }},
    {"TabIntoAListSelectsItsCursorRowSoDeleteWorksAtOnce",
     [](CFakeTillSession& till) {
         // Leaving RemotePath by Tab sends its text even though it is unchanged. Tabbing on
         // through RemoteUpButton into the list selects the cursor row, Data, which Delete then
         // asks about.
         ExpectAnswered(till, "<CHANGEDIR PATH=\"C:\\TILL\"/>\r\n");
         ExpectRefresh(till);
         ExpectAnswered(till, "<DELETEFOLDER path=\"Data\"/>\r\n");
         ExpectRefresh(till);
     },
     {Click("ConnectButton", "DisconnectButton"), Click("RemotePath", "RemotePath"),
      Press(Qt::Key_Tab, "RemoteUpButton"), Press(Qt::Key_Tab, "RemoteDirList"),
      Press(Qt::Key_Delete, "RemoteDirList")},
     {QString::fromStdString(DeleteQuestion("Data"))},
     {}},
    {"RenameLeftByTabIsConfirmedOnceAndTheFocusMovesOn",
     [](CFakeTillSession& till) {
         // Only the Tab that left the edited name sends a command. The focus then moves on to
         // HostIP, and the second, unchanged name leaves by Backtab without sending anything.
         ExpectAnswered(till, "<MOVEFILE from=\"a.txt\" to=\"z.txt\"/>\r\n");
         ExpectRefresh(till);
     },
     {Click("ConnectButton", "DisconnectButton"), ClickRow("RemoteDirList", "a.txt", "RemoteDirList"),
      Press(Qt::Key_F2, "RemoteDirList/editor"), Retype("z.txt", "RemoteDirList/editor"),
      Press(Qt::Key_Tab, "HostIP"), Press(Qt::Key_Tab, "DetectHosts"),
      // Unchanged, a name sends nothing.
      ClickRow("RemoteDirList", "b.txt", "RemoteDirList"), Press(Qt::Key_F2, "RemoteDirList/editor"),
      Press(Qt::Key_Backtab, "RemoteUpButton")},
     {},
     {}},
    {"ABoxWhileARenameIsConfirmedHandsTheFocusBackToTheList",
     [](CFakeTillSession& till) { ExpectRefresh(till); },
     {Click("ConnectButton", "DisconnectButton"), ClickRow("RemoteDirList", "a.txt", "RemoteDirList"),
      Press(Qt::Key_F2, "RemoteDirList/editor"), Retype("CON", "RemoteDirList/editor"),
      BoxesTakeActivation("RemoteDirList/editor"), Press(Qt::Key_Return, "none"),
      ActivatedAgain("RemoteDirList")},
     {QStringLiteral("The till cannot use this name, as a till keeps it for a device (CON, PRN, AUX, NUL, "
                     "COM1, LPT1 and the like, with any extension):\n\nCON")},
     {}},
    {"OpenAFolderByDoubleClickThenRefreshWithF5",
     [](CFakeTillSession& till) {
         ExpectAnswered(till, "<CHANGEDIR PATH=\"Data\"/>\r\n");
         // The same listing serves all three refreshes, so F5 sees no change.
         const std::string inside =
             "<DIR><FILE><NAME>in.csv</NAME></FILE><FILE><NAME>out.csv</NAME></FILE></DIR>";
         ExpectRefresh(till, "C:\\TILL\\Data", inside);
         ExpectRefresh(till, "C:\\TILL\\Data", inside); // F5
         ExpectRefresh(till, "C:\\TILL\\Data", inside); // the closing one: no stray CHANGEDIR before it
     },
     {Click("ConnectButton", "DisconnectButton"), DoubleClickRow("RemoteDirList", "Data", "RemoteDirList"),
      Press(Qt::Key_Down, "RemoteDirList"), Press(Qt::Key_F5, "RemoteDirList"),
      ClickRow("LocalDirList", "note.txt", "LocalDirList")},
     {},
     [](KeyboardTest& test) { EXPECT_EQ(test.Get<QLineEdit>("RemotePath")->text(), "C:\\TILL\\Data"); }},
    {"LocalUpWhileRenamingRenamesFirst",
     [](CFakeTillSession& till) { ExpectRefresh(till); },
     {Click("ConnectButton", "DisconnectButton"), ClickRow("LocalDirList", "note.txt", "LocalDirList"),
      Press(Qt::Key_F2, "LocalDirList/editor"), Retype("renamed.txt", "LocalDirList/editor"),
      Click("LocalUpButton", "LocalUpButton")},
     {},
     [](KeyboardTest& test) {
         // Clicking LocalUpButton while the editor is open commits the rename on disk first and
         // then goes up to the parent of the work folder.
         EXPECT_TRUE(fs::exists(test.Work() / "renamed.txt"));
         EXPECT_FALSE(fs::exists(test.Work() / "note.txt"));
         EXPECT_EQ(test.Get<QLineEdit>("LocalPath")->text().toStdString(),
                   EnsureTrailingSeparator(test.Work().parent_path().string()));
     }},
    {"RemoteUpWhileRenamingRenamesFirst",
     [](CFakeTillSession& till) {
         ExpectAnswered(till, "<MOVEFILE from=\"a.txt\" to=\"z.txt\"/>\r\n");
         ExpectAnswered(till, "<CHANGEDIR PATH=\"..\"/>\r\n");
         ExpectRefresh(till, "C:\\", "<DIR/>");
         ExpectRefresh(till);
     },
     {Click("ConnectButton", "DisconnectButton"), ClickRow("RemoteDirList", "a.txt", "RemoteDirList"),
      Press(Qt::Key_F2, "RemoteDirList/editor"), Retype("z.txt", "RemoteDirList/editor"),
      Click("RemoteUpButton", "RemoteUpButton")},
     {},
     {}},
    {"TypedRemotePathIsSentBeforeGoingUp",
     [](CFakeTillSession& till) {
         ExpectAnswered(till, "<CHANGEDIR PATH=\"D:\\POS\"/>\r\n");
         ExpectRefresh(till, "D:\\POS", "<DIR/>");
         ExpectAnswered(till, "<CHANGEDIR PATH=\"..\"/>\r\n");
         ExpectRefresh(till, "D:\\", "<DIR/>");
         ExpectRefresh(till);
     },
     {Click("ConnectButton", "DisconnectButton"), Click("RemotePath", "RemotePath"),
      Retype("D:\\POS", "RemotePath"), Click("RemoteUpButton", "RemoteUpButton")},
     {},
     {}},
    {"FolderRowClickedAfterTheRemotePathIsWhatDeleteAsksAbout",
     [](CFakeTillSession& till) {
         // Leaving the path field always changes to what it holds, then refreshes.
         ExpectAnswered(till, "<CHANGEDIR PATH=\"C:\\TILL\"/>\r\n");
         ExpectRefresh(till);
         // The row clicked after the path field was left is the one Delete asks about.
         ExpectAnswered(till, "<DELETEFOLDER path=\"Data\"/>\r\n");
         ExpectRefresh(till);
     },
     {Click("ConnectButton", "DisconnectButton"), Click("RemotePath", "RemotePath"),
      ClickRow("RemoteDirList", "Data", "RemoteDirList"), Press(Qt::Key_Delete, "RemoteDirList")},
     {QString::fromStdString(DeleteQuestion("Data"))},
     [](KeyboardTest& test) { EXPECT_EQ(test.Get<QLineEdit>("HostIP")->text(), "127.0.0.1"); }},
    {"RightClickOnEmptySpaceOffersOnlyRefreshAndNewFolder",
     [](CFakeTillSession& till) { ExpectRefresh(till); },
     {Click("ConnectButton", "DisconnectButton"), ClickRow("RemoteDirList", "a.txt", "RemoteDirList"),
      ClickRow("RemoteDirList", "", "RemoteDirList", Qt::RightButton),
      PopupOffers({"Refresh", "New Folder"}, "RemoteDirList"), Press(Qt::Key_Delete, "RemoteDirList"),
      // On a row, the right click selects it and the popup fits it.
      ClickRow("LocalDirList", "Sub", "LocalDirList", Qt::RightButton),
      PopupOffers({"Open folder", "Refresh", "New Folder"}, "LocalDirList")},
     {},
     {}},
    {"WithoutAConnectionLocalUpLeavesTheRemotePathAlone",
     {},
     {ClickRow("LocalDirList", "", "LocalDirList"), Click("LocalUpButton", "LocalUpButton"),
      ClickRow("LocalDirList", "note.txt", "LocalDirList"), Press(Qt::Key_F5, "LocalDirList")},
     {},
     [](KeyboardTest& test) {
         EXPECT_EQ(test.Captions("LocalDirList"), QStringList({"Sub+", "note.txt"}));
     }},
    {"DisconnectHandsTheFocusBackToConnect",
     [](CFakeTillSession&) {},
     {Click("ConnectButton", "DisconnectButton"), Press(Qt::Key_Space, "ConnectButton")},
     {},
     [](KeyboardTest& test) {
         // Space on the focused DisconnectButton disconnects, so the test body sends no closing
         // refresh and the remote list is left empty.
         EXPECT_FALSE(test.Window().IsConnected());
         EXPECT_TRUE(test.Captions("RemoteDirList").isEmpty());
     }},
    {"KeyboardOnlySession",
     [](CFakeTillSession& till) {
         // Leaving the remote path field by Tab sends what it holds.
         ExpectAnswered(till, "<CHANGEDIR PATH=\"C:\\TILL\"/>\r\n");
         ExpectRefresh(till);
         ExpectAnswered(till, "<DELETEFILE filename=\"b.txt\"/>\r\n");
         // Home puts the cursor on the first row, Data, and the rename to Old is committed by
         // Return.
         ExpectAnswered(till, "<MOVEFILE from=\"Data\" to=\"Old\"/>\r\n");
         ExpectRefresh(till); // F5
         ExpectRefresh(till);
     },
     {Retype("127.0.0.1", "HostIP"),
      Press(Qt::Key_Tab, "DetectHosts"),
      Press(Qt::Key_Tab, "Port"),
      {[](KeyboardTest& test) {
           test.Key(Qt::Key_A, Qt::ControlModifier);
           test.Type(QString::number(test.TillPort()));
       },
       "Port"},
      Press(Qt::Key_Return, "Port"),
      Press(Qt::Key_Tab, "ConnectButton"),
      Press(Qt::Key_Return, "DisconnectButton"),
      Press(Qt::Key_Tab, "LocalPath"),
      Press(Qt::Key_Tab, "LocalUpButton"),
      Press(Qt::Key_Tab, "LocalDirList"),
      Press(Qt::Key_Down, "LocalDirList"),
      Press(Qt::Key_Tab, "RemotePath"),
      Press(Qt::Key_Tab, "RemoteUpButton"),
      Press(Qt::Key_Tab, "RemoteDirList"),
      Press(Qt::Key_Home, "RemoteDirList"),
      Press(Qt::Key_Down, "RemoteDirList"),
      Press(Qt::Key_Delete, "RemoteDirList"),
      Press(Qt::Key_Home, "RemoteDirList"),
      Press(Qt::Key_F2, "RemoteDirList/editor"),
      Retype("Old", "RemoteDirList/editor"),
      Press(Qt::Key_Return, "RemoteDirList"),
      Press(Qt::Key_F5, "RemoteDirList")},
     {QString::fromStdString(DeleteQuestion("b.txt"))},
     [](KeyboardTest& test) {
         EXPECT_EQ(test.Get<QComboBox>("Port")->count(), 7) << "a typed port joined the list";
     }},
};

// Names each instance after CSequence::Name, giving for example
// Sequences/KeyboardTest.EveryStepSendsWhatItShouldAndLeavesTheFocusWhereTheOperatorIs/KeyboardOnlySession.
INSTANTIATE_TEST_SUITE_P(Sequences, KeyboardTest, ::testing::ValuesIn(Sequences),
                         [](const ::testing::TestParamInfo<CSequence>& info) { return info.param.Name; });

using WindowLookTest = KeyboardTest;

TEST_F(WindowLookTest, ThePanelWithoutTheFocusDrawsItsSelectionInTheInactiveColour)
{
    // The original palette is kept so it can be restored at the end, because setPalette applies to
    // the whole application and would carry over into later tests in the same process.
    const QPalette original = QApplication::palette();
    QPalette palette = original;
    // Distinct active and inactive highlights show which of the two colours each list carries in
    // its Active slot.
    palette.setColor(QPalette::Active, QPalette::Highlight, QColor(255, 214, 110));
    palette.setColor(QPalette::Inactive, QPalette::Highlight, QColor(218, 226, 237));
    QApplication::setPalette(palette);
    Connect();
    Show();
    const auto shown = [this](const char* list) {
        // Reads the list's own palette. The checks below expect the list with the focus to carry
        // the active colour and the other list the inactive one.
        return Get<QTreeView>(list)->palette().color(QPalette::Active, QPalette::Highlight);
    };
    Click(At("LocalDirList", "note.txt", true));
    Click(At("RemoteDirList", "a.txt", true));
    EXPECT_EQ(shown("RemoteDirList"), QColor(255, 214, 110));
    EXPECT_EQ(shown("LocalDirList"), QColor(218, 226, 237));
    Click(At("LocalDirList", "Sub", true));
    EXPECT_EQ(shown("LocalDirList"), QColor(255, 214, 110));
    EXPECT_EQ(shown("RemoteDirList"), QColor(218, 226, 237));
    // While a row is being renamed its list still holds the keys.
    Key(Qt::Key_F2);
    EXPECT_EQ(shown("LocalDirList"), QColor(255, 214, 110));
    // Escape leaves the editor without committing, and the window is not connected here for a
    // rename to matter.
    Key(Qt::Key_Escape);
    // The host field takes the focus from both lists, so both must then show the inactive colour.
    Click(At("HostIP"));
    EXPECT_EQ(shown("LocalDirList"), QColor(218, 226, 237));
    EXPECT_EQ(shown("RemoteDirList"), QColor(218, 226, 237));
    QApplication::setPalette(original);
}

TEST_F(WindowLookTest, AtItsMinimumSizeNoControlOverlapsAnother)
{
    Show();
    QList<QWidget*> controls;
    // Only visible direct children of the window that are not separate windows count as controls.
    for (QWidget* child : FWindow.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (!child->isWindow() && child->isVisible()) {
            controls << child;
        }
    }
    // Requiring at least 15 controls keeps the overlap check from passing on a nearly empty set.
    ASSERT_GE(controls.size(), 15);
    const auto overlaps = [&] {
        QStringList found;
        for (int i = 0; i < controls.size(); ++i) {
            // Each control must lie wholly inside the window's rectangle.
            EXPECT_TRUE(FWindow.rect().contains(controls[i]->geometry()))
                << controls[i]->objectName().toStdString();
            // Each pair is checked once (i < j) and reported as "first/second" in child order.
            for (int j = i + 1; j < controls.size(); ++j) {
                if (controls[i]->geometry().intersects(controls[j]->geometry())) {
                    found << controls[i]->objectName() + "/" + controls[j]->objectName();
                }
            }
        }
        return found;
    };
    // The designed layout lets the host field run one pixel under the Detect Hosts button.
    const QStringList designed = overlaps();
    EXPECT_EQ(designed, QStringList({"HostIP/DetectHosts"}));
    // A request for 1x1 is raised to the minimum size, which the next line checks.
    FWindow.resize(1, 1);
    EXPECT_EQ(FWindow.size(), FWindow.minimumSize());
    // At the minimum size there must be the same single designed overlap and no other.
    EXPECT_EQ(overlaps(), designed);
    // The local list must keep at least the height its own size hint asks for.
    EXPECT_GE(Get<QTreeView>("LocalDirList")->height(),
              Get<QTreeView>("LocalDirList")->minimumSizeHint().height());
}

// True only while an override cursor is set and it is the wait cursor. It is polled from the fake
// till's thread as well as from the test thread.
bool Busy()
{
    const QCursor* cursor = QApplication::overrideCursor();
    return cursor != nullptr && cursor->shape() == Qt::WaitCursor;
}

// In the scratch folder of the fixture, with a window and till of its own that wait longer.
TEST_F(WindowLookTest, BusyPointerShowsWhileTheWindowWaitsForTheTillAndOnlyThen)
{
    // A separate window, dialogs and till, independent of the fixture's FWindow and FTill.
    CScriptedDialogs dialogs;
    CMainOptions options = test::QuickOptions();
    // Two seconds is longer than the 100 ms pause plus up to 1.5 s of polling, so the window is
    // still waiting when the reply arrives.
    options.ReplyWait = 2000ms;
    TfmMain window{&dialogs, options};
    CFakeTill till;
    std::atomic<bool> busyWhileWaiting{false};
    till.Play([&](CFakeTillSession& session) {
        session.ExpectCommand("<GETCURDIR/>\r\n");
        // The window waits in its read for this reply, with nothing of it running meanwhile; the
        // pause keeps the look away from the moment it sets the pointer.
        session.Pause(100ms);
        // The polling gives up after 1.5 s and still sends the reply, so the connect finishes and
        // the expectation below reports the failure.
        const auto giveUp = std::chrono::steady_clock::now() + 1500ms;
        // The assignment inside the condition stores each reading, so the flag ends true only if
        // the wait cursor was seen before the deadline.
        while (!(busyWhileWaiting = Busy()) && std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::sleep_for(10ms);
        }
        session.SendReply(test::CurDirReply);
        session.ExpectCommand("<GETDIRLIST/>\r\n");
        session.SendReply("<DIR><FILE><NAME>r.bin</NAME></FILE></DIR>");
        // The command that Transfer2 sends for r.bin, the only remote file.
        session.ExpectCommand("<GETFILE FILENAME=\"r.bin\" compression=\"gz\"/>\r\n");
        session.SendReply("<FILE size=\"2500\" compression=\"gz\"/>");
        // Sends exactly the 2500 bytes announced, so the download completes and the connection
        // stays usable for the disconnect.
        session.Send(std::string(2500, 'r'));
        session.WaitForClientClose();
    });
    window.findChild<QComboBox*>("Port")->setEditText(QString::number(till.Port()));
    // ConnectToTill returns only after the till has replied, and the till sets the flag before
    // replying, so the flag is settled here.
    ASSERT_TRUE(window.ConnectToTill());
    EXPECT_TRUE(busyWhileWaiting);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    std::vector<bool> busyPerStep;
    // Records the busy state at every change of the window's progress bar during the transfer.
    QObject::connect(window.findChild<QProgressBar*>("Progress"), &QProgressBar::valueChanged,
                     [&](int) { busyPerStep.push_back(Busy()); });
    auto* list = window.findChild<QTreeView*>("RemoteDirList");
    // Row 0 is r.bin, which Transfer2 then downloads.
    list->setCurrentIndex(list->model()->index(0, 0));
    window.Transfer2->trigger();
    // Busy through the three chunks; the gauge is back at 0 once the transfer is over.
    EXPECT_EQ(busyPerStep, (std::vector<bool>{true, true, true, false}));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(dialogs.Texts().isEmpty()) << dialogs.Texts().join('|').toStdString();
    // Disconnecting closes the connection, which ends WaitForClientClose in the script so that
    // Join can return.
    window.DisconnectFromTill();
    till.Join();
}

TEST(BusyCursor, BoxesShowTheOrdinaryPointer)
{
    QWidget parent;
    CMessageBoxDialogs dialogs(&parent);
    // The wait cursor is set first, as during an operation, to see what the boxes do with it.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    std::vector<Qt::CursorShape> shapes;
    // A zero-delay timer fires inside the box's own event loop once the box is running. It records
    // the shape of the top override cursor and ends the box with No.
    const auto answerSoon = [&] {
        QTimer::singleShot(0, [&] {
            shapes.push_back(QApplication::overrideCursor()->shape());
            if (QWidget* box = QApplication::activeModalWidget()) {
                // Assumes the active modal widget is a QDialog, as the message box is.
                static_cast<QDialog*>(box)->done(QMessageBox::No);
            }
        });
    };
    answerSoon();
    dialogs.ShowMessage("plain");
    answerSoon();
    // AskYesNo returns the button that done() set, so No is expected here.
    EXPECT_EQ(dialogs.AskYesNo("Delete file", "Delete\n\nx\n\nAre you sure?"), QMessageBox::No);
    // Once the box is gone the wait cursor must be back on top, and it is then removed here.
    EXPECT_TRUE(Busy()) << "the busy pointer returns after the box";
    QApplication::restoreOverrideCursor();
    // Arrow in both boxes: while a box is open, the override cursor on top is the ordinary
    // pointer.
    EXPECT_EQ(shapes, (std::vector<Qt::CursorShape>{Qt::ArrowCursor, Qt::ArrowCursor}));
}

} // namespace
} // namespace quorral
