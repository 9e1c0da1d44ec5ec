/*
 * Drives the main window through its widgets, looked up by object name, and checks its starting
 * state, tab order, disabled look, resizing, popup menus and the connect and disconnect cycle
 * against a fake till on a local port. Each test gets a fresh window built over scripted dialogs,
 * so every message the window raises is recorded in FDialogs and its text compared afterwards
 * instead of being shown. The last group checks on its own when ExceptionBoxText adds a full stop.
 */
#include "ConnectedWindow.h"
#include "main/Main.h"

#include <QAbstractItemModel>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QTreeView>

#include <gtest/gtest.h>

namespace quorral {
namespace {

using namespace std::chrono_literals;
using test::CFakeTill;
using test::CFakeTillSession;
using test::CScriptedDialogs;

// Fields are built in declaration order, so FDialogs exists before FWindow takes its address;
// putting FWindow first would hand the window a pointer to an object not yet constructed.
class MainWindowTest : public ::testing::Test
{
protected:
    template <class T>
    T* Get(const char* name)
    {
        // findChild searches the whole tree under the window, so controls inside containers are
        // found as well.
        T* widget = FWindow.findChild<T*>(QString::fromLatin1(name));
        // EXPECT rather than ASSERT because gtest's fatal assertions only work in functions
        // returning void; a missing name is still reported, tagged with that name.
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    // Goes through QAbstractButton so the same helper clicks push buttons and tool buttons, and
    // the click fires clicked just as a user's would.
    void Click(const char* button) { QTest::mouseClick(Get<QAbstractButton>(button), Qt::LeftButton); }
    int Rows(const char* list) { return Get<QTreeView>(list)->model()->rowCount(); }

    CScriptedDialogs FDialogs;
    TfmMain FWindow{&FDialogs, test::QuickOptions()};
};

TEST_F(MainWindowTest, StartsWithTheDefaults)
{
    EXPECT_EQ(FWindow.windowTitle(), "Quorral");
    EXPECT_EQ(FWindow.size(), QSize(918, 407));
    EXPECT_EQ(Get<QLineEdit>("HostIP")->text(), "127.0.0.1");
    auto* port = Get<QComboBox>("Port");
    EXPECT_EQ(port->currentText(), "5559");
    // The port shows "5559" as edit text with no item selected, even though "5559" is also the
    // first item in the list.
    EXPECT_EQ(port->currentIndex(), -1);
    QStringList items;
    for (int i = 0; i < port->count(); ++i) {
        items << port->itemText(i);
    }
    EXPECT_EQ(items, QStringList({"5559", "30102", "30202", "30302", "30402", "30502", "30602"}));
    EXPECT_TRUE(Get<QPushButton>("ConnectButton")->isEnabled());
    EXPECT_FALSE(Get<QPushButton>("DisconnectButton")->isEnabled());
    EXPECT_EQ(Get<QProgressBar>("Progress")->text(), "0%");
    // Both lists share one set-up: two columns of widths 200 and 20, with empty header captions.
    for (const char* list : {"LocalDirList", "RemoteDirList"}) {
        SCOPED_TRACE(list);
        auto* view = Get<QTreeView>(list);
        EXPECT_EQ(view->model()->rowCount(), 0);
        EXPECT_EQ(view->model()->columnCount(), 2);
        EXPECT_EQ(view->columnWidth(0), 200);
        EXPECT_EQ(view->columnWidth(1), 20);
        EXPECT_EQ(view->model()->headerData(0, Qt::Horizontal).toString(), "");
        EXPECT_EQ(view->model()->headerData(1, Qt::Horizontal).toString(), "");
    }
    EXPECT_EQ(Get<QLineEdit>("HostIP")->toolTip(), "Enter the host name or ip address of your till in here");
    EXPECT_EQ(Get<QComboBox>("Port")->toolTip(), "Enter the port number here, defaul is 5559");
    EXPECT_EQ(Get<QLabel>("Label1")->text(), "Host");
    // Geometry at the default 918 by 407 size; the resize test below compares against these
    // numbers.
    EXPECT_EQ(Get<QLineEdit>("LocalPath")->geometry(), QRect(16, 88, 416, 21));
    EXPECT_EQ(Get<QTreeView>("RemoteDirList")->geometry(), QRect(464, 112, 442, 281));
}

TEST_F(MainWindowTest, TabOrderSkipsTheDisabledDisconnectButton)
{
    FWindow.show();
    FWindow.activateWindow();
    // Keyboard focus only moves inside the active window, so the test waits for activation before
    // pressing Tab.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&FWindow));
    Get<QLineEdit>("HostIP")->setFocus();
    QStringList visited;
    // Four Tab presses from HostIP; because the Disconnect button is disabled Qt leaves it out of
    // the focus chain, so the third press lands on ConnectButton and the fourth goes straight on
    // to LocalPath.
    for (int i = 0; i < 4; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << QApplication::focusWidget()->objectName();
    }
    EXPECT_EQ(visited, QStringList({"DetectHosts", "Port", "ConnectButton", "LocalPath"}));
}

// A list or field that takes no input shows it: the window's colour behind greyed text.
TEST_F(MainWindowTest, DisabledListsAndFieldsLookDisabled)
{
    FWindow.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&FWindow));
    for (const char* name : {"RemoteDirList", "LocalPath"}) {
        SCOPED_TRACE(name);
        auto* control = Get<QWidget>(name);
        const auto colourInside = [control] {
            // grab renders the control into a pixmap; the sample is taken halfway across and 4
            // pixels above the bottom edge, inside the frame and below any row, where only the
            // background shows.
            return control->grab().toImage().pixelColor(control->width() / 2, control->height() - 4);
        };
        const QColor enabled = colourInside();
        control->setEnabled(false);
        const QColor disabled = colourInside();
        // Re-enabled before the checks so that a failing comparison does not leave the control
        // disabled for the next name in the loop.
        control->setEnabled(true);
        EXPECT_NE(enabled, disabled);
        EXPECT_EQ(disabled, FWindow.palette().color(QPalette::Disabled, QPalette::Window));
    }
}

TEST_F(MainWindowTest, RightPanelFollowsTheRightEdgeAndBothListsStretchDown)
{
    FWindow.show();
    // Widened by 100 and heightened by 50: RemoteDirList moves from x 464 to 564 and both lists
    // grow from 281 to 331 high, while the local path, Label1 and the progress bar keep their
    // positions.
    FWindow.resize(918 + 100, 407 + 50);
    EXPECT_EQ(Get<QTreeView>("LocalDirList")->geometry(), QRect(16, 112, 442, 331));
    EXPECT_EQ(Get<QTreeView>("RemoteDirList")->geometry(), QRect(564, 112, 442, 331));
    EXPECT_EQ(Get<QLineEdit>("RemotePath")->geometry(), QRect(564, 88, 416, 21));
    EXPECT_EQ(Get<QToolButton>("RemoteUpButton")->geometry(), QRect(983, 88, 22, 22));
    EXPECT_EQ(Get<QLineEdit>("LocalPath")->geometry(), QRect(16, 88, 416, 21));
    EXPECT_EQ(Get<QLabel>("Label1")->pos(), QPoint(464, 64));
    EXPECT_EQ(Get<QProgressBar>("Progress")->geometry(), QRect(464, 24, 441, 30));
}

TEST_F(MainWindowTest, PopupMenusHoldTheirItemsInOrder)
{
    // Lists each action as objectName=text in menu order, so one comparison checks names, captions
    // and order together.
    const auto names = [](QMenu* menu) {
        QStringList result;
        for (const QAction* action : menu->actions()) {
            result << action->objectName() + "=" + action->text();
        }
        return result;
    };
    EXPECT_EQ(names(FWindow.Remote_RightClickMenu),
              QStringList({"Transfer2=Transfer", "OpenFolder2=Open Folder", "Refresh1=Refresh",
                           "NewFolder1=New Folder"}));
    // The local menu names its Refresh and New Folder actions MenuItem1 and MenuItem2; other tests
    // trigger them by those names.
    EXPECT_EQ(names(FWindow.Local_RightClickMenu),
              QStringList({"Transfer1=Transfer", "Openfolder1=Open folder", "MenuItem1=Refresh",
                           "MenuItem2=New Folder"}));
}

TEST_F(MainWindowTest, RefusedConnectionShowsBothMessagesAndStaysDisconnected)
{
    int port = 0;
    {
        // The fake till is destroyed at the closing brace, so the test holds a port number with
        // nothing listening on it any longer.
        const CFakeTill gone;
        port = gone.Port();
    }
    Get<QComboBox>("Port")->setEditText(QString::number(port));
    Click("ConnectButton");
    // A refused connection raises two messages, in this order.
    EXPECT_EQ(FDialogs.Texts(), QStringList({"Failed to connect.", "Failed to connect to till"}));
    EXPECT_TRUE(Get<QPushButton>("ConnectButton")->isEnabled());
    EXPECT_FALSE(Get<QPushButton>("DisconnectButton")->isEnabled());
    EXPECT_FALSE(FWindow.IsConnected());
}

TEST_F(MainWindowTest, ConnectThenDisconnectResetsTheWindowButKeepsTheAddress)
{
    CFakeTill till;
    // The script holds the session open until the window hangs up, so the connection lasts until
    // Disconnect is clicked.
    till.Play([](CFakeTillSession& session) { session.WaitForClientClose(); });
    Get<QComboBox>("Port")->setEditText(QString::number(till.Port()));
    Click("ConnectButton");
    EXPECT_TRUE(FDialogs.Texts().isEmpty()) << FDialogs.Texts().join("|").toStdString();
    EXPECT_TRUE(FWindow.IsConnected());
    EXPECT_FALSE(Get<QPushButton>("ConnectButton")->isEnabled());
    EXPECT_TRUE(Get<QPushButton>("DisconnectButton")->isEnabled());
    const QString local = Get<QLineEdit>("LocalPath")->text();
    EXPECT_FALSE(local.isEmpty());
    // After connecting, the local path ends with the platform's directory separator.
    EXPECT_EQ(local.back(), QDir::separator());

    Click("DisconnectButton");
    EXPECT_FALSE(FWindow.IsConnected());
    EXPECT_TRUE(Get<QPushButton>("ConnectButton")->isEnabled());
    EXPECT_FALSE(Get<QPushButton>("DisconnectButton")->isEnabled());
    // Disconnect empties both path fields and both lists but keeps the host and port text the user
    // typed.
    EXPECT_EQ(Get<QLineEdit>("LocalPath")->text(), "");
    EXPECT_EQ(Get<QLineEdit>("RemotePath")->text(), "");
    EXPECT_EQ(Rows("LocalDirList"), 0);
    EXPECT_EQ(Rows("RemoteDirList"), 0);
    EXPECT_EQ(Get<QLineEdit>("HostIP")->text(), "127.0.0.1");
    EXPECT_EQ(Get<QComboBox>("Port")->currentText(), QString::number(till.Port()));
}

TEST_F(MainWindowTest, PortTextThatIsNoNumberConnectsToTheDefaultPort)
{
    // Both empty text and text that is not a number must fall back to port 5559.
    for (const char* text : {"", "abc"}) {
        SCOPED_TRACE(text);
        CFakeTill till(5559);
        // Port() returns 0 here when the fake till could not take 5559, and the test is then
        // skipped instead of failing.
        if (till.Port() == 0) {
            GTEST_SKIP() << "port 5559 is taken on this machine";
        }
        bool reached = false;
        till.Play([&](CFakeTillSession& session) {
            // Set in the till's thread; it is read only after Join, once the script has ended.
            reached = true;
            session.WaitForClientClose();
        });
        Get<QComboBox>("Port")->setEditText(QString::fromLatin1(text));
        Click("ConnectButton");
        EXPECT_TRUE(FWindow.IsConnected());
        Click("DisconnectButton");
        till.Join();
        EXPECT_TRUE(reached);
    }
}

} // namespace
} // namespace quorral

namespace quorral {
namespace {

TEST(ExceptionBox, FullStopIsAddedWhenTheLastCharacterSortsAfterIt)
{
    // '.' itself and '!', which sorts before '.', are left alone; 'r' sorts after '.', so a full
    // stop is appended to the reset message; empty text stays empty.
    const std::pair<QString, QString> cases[] = {
        {"Connection Closed Gracefully.", "Connection Closed Gracefully."},
        {"Socket Error # 104\r\nConnection reset by peer", "Socket Error # 104\r\nConnection reset by peer."},
        {"ends with a bang!", "ends with a bang!"},
        {"", ""},
    };
    for (const auto& [message, shown] : cases) {
        EXPECT_EQ(ExceptionBoxText(message), shown);
    }
}

} // namespace
} // namespace quorral
