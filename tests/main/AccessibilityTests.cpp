// What a screen reader is told about the three windows: a name and a description for every control
// the keyboard reaches, and the row under the cursor of a folder list.
#include "ConnectedWindow.h"
#include "common/Style.h"
#include "detecthosts/DetectHosts.h"
#include "moreinfo/MoreInfo.h"

#include <QAccessible>
#include <QContextMenuEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QSet>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <functional>
#include <set>
#include <utility>
#include <vector>

namespace quorral {
namespace {

QString AccessibleText(QObject* object, QAccessible::Text text)
{
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(object);
    return accessible == nullptr ? QString() : accessible->text(text);
}

// Every object of a window that a screen reader finds focused: a list's row as "list/row", anything
// else by its name.
QStringList FocusedObjects(QWidget& window)
{
    QStringList focused;
    const std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* object) {
        if (object->state().focused) {
            const QString list = object->role() == QAccessible::TreeItem
                                     ? object->parent()->text(QAccessible::Name) + QLatin1Char('/')
                                     : QString();
            focused << list + object->text(QAccessible::Name);
        }
        for (int i = 0; i < object->childCount(); ++i) {
            if (QAccessibleInterface* child = object->child(i)) {
                walk(child);
            }
        }
    };
    walk(QAccessible::queryAccessibleInterface(&window));
    return focused;
}

// A folder list's children as a screen reader walks them: the column headers, then the cells row by
// row, each with its name and whether it is selected. Each child must know its own number, which is
// how Qt's events name the row that took the focus or the selection.
QStringList Children(QAccessibleInterface& list)
{
    QStringList children;
    for (int i = 0; i < list.childCount(); ++i) {
        QAccessibleInterface* child = list.child(i);
        if (child == nullptr) {
            children << QStringLiteral("(none)");
            continue;
        }
        EXPECT_EQ(list.indexOfChild(child), i);
        EXPECT_EQ(child->parent(), &list);
        if (child->role() == QAccessible::ColumnHeader) {
            children << QStringLiteral("header");
        } else if (child->role() == QAccessible::TreeItem) {
            children << child->text(QAccessible::Name) +
                            (child->state().selected ? QStringLiteral(" (selected)") : QString());
        } else {
            children << QStringLiteral("role %1").arg(child->role());
        }
    }
    return children;
}

// Every control of a window that takes the keyboard focus. An inner part of a control (the line
// edit of an editable combo box) counts as that control, which is what a screen reader names.
std::vector<QWidget*> FocusableControls(QWidget& window)
{
    std::vector<QWidget*> controls;
    std::set<QWidget*> seen;
    for (QWidget* widget : window.findChildren<QWidget*>()) {
        if (widget->isWindow() || widget->focusPolicy() == Qt::NoFocus || widget->window() != &window) {
            continue;
        }
        QWidget* control = widget;
        while (control != &window &&
               (control->objectName().isEmpty() || control->objectName().startsWith("qt_"))) {
            control = control->parentWidget();
        }
        if (control != &window && seen.insert(control).second) {
            controls.push_back(control);
        }
    }
    return controls;
}

// Names and descriptions: present for every focusable control, the description is the control's
// hint wherever it has one, and no two controls of a window share a name.
void ExpectEveryControlNamed(QWidget& window, const QStringList& expectedControls)
{
    QStringList controls;
    QSet<QString> names;
    for (QWidget* control : FocusableControls(window)) {
        const QString name = AccessibleText(control, QAccessible::Name);
        const QString description = AccessibleText(control, QAccessible::Description);
        SCOPED_TRACE(control->objectName().toStdString());
        controls << control->objectName();
        EXPECT_FALSE(name.trimmed().isEmpty());
        EXPECT_FALSE(description.trimmed().isEmpty());
        if (!control->toolTip().isEmpty()) {
            EXPECT_EQ(description, control->toolTip());
        }
        EXPECT_FALSE(names.contains(name)) << "a second control is called " << name.toStdString();
        names.insert(name);
    }
    controls.sort();
    QStringList expected = expectedControls;
    expected.sort();
    // The walk must reach the controls: a walk that finds nothing checks nothing.
    EXPECT_EQ(controls, expected);
}

TEST(AccessibilityTest, EveryControlOfTheMainWindowHasANameAndADescription)
{
    test::CScriptedDialogs dialogs;
    TfmMain window(&dialogs, test::QuickOptions());
    ExpectEveryControlNamed(window, {"HostIP", "DetectHosts", "Port", "ConnectButton", "DisconnectButton",
                                     "LocalPath", "LocalUpButton", "LocalDirList", "RemotePath",
                                     "RemoteUpButton", "RemoteDirList"});
    // The names a sighted colleague would use: the label above a field, the caption of a button.
    const auto name = [&](const char* control) {
        return AccessibleText(window.findChild<QWidget*>(control), QAccessible::Name);
    };
    EXPECT_EQ(name("HostIP"), "Host");
    EXPECT_EQ(name("LocalPath"), "Local path");
    EXPECT_EQ(name("RemotePath"), "Host path");
    EXPECT_EQ(name("ConnectButton"), "Connect");
    EXPECT_EQ(name("DetectHosts"), "Detect Hosts");
    EXPECT_EQ(AccessibleText(window.findChild<QWidget*>("Progress"), QAccessible::Name), "Progress");
    EXPECT_EQ(AccessibleText(window.Remote_RightClickMenu, QAccessible::Name), "Host folder menu");
    EXPECT_EQ(AccessibleText(window.Local_RightClickMenu, QAccessible::Name), "Local folder menu");
}

TEST(AccessibilityTest, EveryControlOfTheDiscoveryWindowsHasANameAndADescription)
{
    test::CScriptedDialogs dialogs;
    CDetectHostsOptions options;
    options.Adapters = [] { return std::vector<CAdapterAddress>{}; }; // no probe leaves the test
    options.ListenPort = 0;
    TfmDetectHosts detectHosts(dialogs, options, nullptr);
    {
        SCOPED_TRACE("Detect Hosts");
        ExpectEveryControlNamed(detectHosts, {"HostList", "OkButton"});
        EXPECT_EQ(AccessibleText(detectHosts.findChild<QWidget*>("OkButton"), QAccessible::Name),
                  "Please wait ...");
    }
    TfmMoreInfo moreInfo;
    SCOPED_TRACE("More info");
    ExpectEveryControlNamed(moreInfo, {"InfoList", "OkButton"});
    EXPECT_EQ(AccessibleText(moreInfo.findChild<QWidget*>("OkButton"), QAccessible::Name), "Ok");
}

class AccessibleListTest : public test::CConnectedWindowTest
{
protected:
    // Connected, the window active and the remote list holding the focus, as a screen reader user has it.
    QTreeView* FocusedRemoteList(test::CFakeTill::Script rest = {})
    {
        Connect(std::move(rest));
        FWindow.show();
        FWindow.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&FWindow));
        auto* list = Get<QTreeView>("RemoteDirList");
        list->setFocus();
        EXPECT_TRUE(QTest::qWaitFor([&] { return list->hasFocus(); }));
        return list;
    }
};

TEST_F(AccessibleListTest, MovingThroughAFolderListAnnouncesEachRow)
{
    QTreeView* list = FocusedRemoteList();
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(Captions("RemoteDirList"), QStringList({"Data+", "b.txt", "a.txt"}));

    // What a screen reader asks the list for when the cursor moves: the row it is on now.
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(list);
    ASSERT_NE(table, nullptr);
    QStringList announced;
    const auto announce = [&] {
        QAccessibleInterface* row = table->focusChild();
        announced << (row == nullptr
                          ? QStringLiteral("nothing")
                          : row->text(QAccessible::Name) + " (" + row->text(QAccessible::Description) + ")");
    };
    list->setCurrentIndex(list->model()->index(0, 0));
    announce();
    QTest::keyClick(list, Qt::Key_Down);
    announce();
    QTest::keyClick(list, Qt::Key_Down);
    announce();
    EXPECT_EQ(announced, QStringList({"Data (folder)", "b.txt (file)", "a.txt (file)"}));
    // The marker column is read as a word, not as "plus".
    ASSERT_NE(table->tableInterface(), nullptr);
    QAccessibleInterface* marker = table->tableInterface()->cellAt(0, 1);
    ASSERT_NE(marker, nullptr);
    EXPECT_EQ(marker->text(QAccessible::Name), "folder");
}

// Each list keeps a cursor row, but a screen reader must find one focused object only: the cursor row
// of the list the keys go to.
TEST_F(AccessibleListTest, OnlyTheListWithTheFocusHasAFocusedRow)
{
    // Leaving the till's path field by Tab sends what it holds.
    Connect([](test::CFakeTillSession& till) {
        test::ExpectAnswered(till, "<CHANGEDIR PATH=\"C:\\TILL\"/>\r\n");
        test::ExpectRefresh(till);
    });
    FWindow.show();
    FWindow.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&FWindow));
    Select("RemoteDirList", "b.txt");
    const auto press = [](int key) { QTest::keyClick(QApplication::focusWidget(), Qt::Key(key)); };
    Get<QWidget>("LocalUpButton")->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Get<QWidget>("LocalUpButton")->hasFocus(); }));

    const struct
    {
        int Key;
        QStringList Focused;
    } steps[] = {{Qt::Key_Tab, {"Local files/Sub"}},    {Qt::Key_Down, {"Local files/note.txt"}},
                 {Qt::Key_Tab, {"Host path"}},          {Qt::Key_Tab, {"Host folder up"}},
                 {Qt::Key_Tab, {"Remote files/b.txt"}}, {Qt::Key_Up, {"Remote files/Data"}},
                 {Qt::Key_Backtab, {"Host folder up"}}};
    for (const auto& step : steps) {
        press(step.Key);
        EXPECT_EQ(FocusedObjects(FWindow), step.Focused)
            << "after " << QKeySequence(step.Key).toString().toStdString();
    }

    // The rows say what they are, and the selection is where the cursor left it.
    QAccessibleInterface* remote = QAccessible::queryAccessibleInterface(Get<QTreeView>("RemoteDirList"));
    ASSERT_NE(remote, nullptr);
    EXPECT_EQ(Children(*remote), QStringList({"header", "header", "Data (selected)", "folder (selected)",
                                              "b.txt", "file", "a.txt", "file"}));
    QAccessibleInterface* local = QAccessible::queryAccessibleInterface(Get<QTreeView>("LocalDirList"));
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(Children(*local),
              QStringList({"header", "header", "Sub", "folder", "note.txt (selected)", "file (selected)"}));
}

// A list that has no rows holds the focus itself.
TEST(AccessibilityTest, AnEmptyListHoldsTheFocusItself)
{
    test::CScriptedDialogs dialogs;
    TfmMain window(&dialogs, test::QuickOptions());
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    auto* upButton = window.findChild<QWidget*>("LocalUpButton");
    upButton->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return upButton->hasFocus(); }));
    QTest::keyClick(upButton, Qt::Key_Tab);
    EXPECT_EQ(FocusedObjects(window), QStringList({"Local files"}));
}

// A refresh refills a list: a screen reader walking it again meets the new rows, never a cell left
// from before that reads as one, and the cells of the old rows are released.
TEST_F(AccessibleListTest, ARefreshLeavesNoStaleRow)
{
    QTreeView* list = FocusedRemoteList([](test::CFakeTillSession& till) {
        test::ExpectRefresh(till, "C:\\TILL", test::Listing({"c.txt", "b.txt"}));
    });
    ASSERT_FALSE(HasFailure());
    Select("RemoteDirList", "b.txt");
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(list);
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(Children(*table), QStringList({"header", "header", "Data", "folder", "b.txt (selected)",
                                             "file (selected)", "a.txt", "file"}));
    std::vector<QAccessible::Id> before;
    for (int i = 0; i < table->childCount(); ++i) {
        if (table->child(i)->role() == QAccessible::TreeItem) {
            before.push_back(QAccessible::uniqueId(table->child(i)));
        }
    }
    QTest::keyClick(list, Qt::Key_F5);
    ASSERT_EQ(Captions("RemoteDirList"), QStringList({"c.txt", "b.txt"}));

    const auto expectFresh = [&] {
        EXPECT_EQ(Children(*table),
                  QStringList({"header", "header", "c.txt", "file", "b.txt (selected)", "file (selected)"}));
        EXPECT_EQ(FocusedObjects(FWindow), QStringList({"Remote files/b.txt"}));
        for (const QAccessible::Id id : before) {
            const QAccessibleInterface* old = QAccessible::accessibleInterface(id);
            EXPECT_TRUE(old == nullptr || !old->isValid()) << old->text(QAccessible::Name).toStdString();
        }
    };
    {
        SCOPED_TRACE("as the refresh left it");
        expectFresh();
    }
    // What Qt sends an item view's interface when its model is reset while a screen reader listens.
    QAccessibleTableModelChangeEvent reset(list, QAccessibleTableModelChangeEvent::ModelReset);
    table->tableInterface()->modelChange(&reset);
    for (const QAccessible::Id id : before) {
        EXPECT_EQ(QAccessible::accessibleInterface(id), nullptr);
    }
    SCOPED_TRACE("after the model change reached the list");
    expectFresh();
}

TEST_F(AccessibleListTest, TheMenuKeyOpensTheRowsMenuWithoutAMouse)
{
    QTreeView* list = FocusedRemoteList();
    ASSERT_FALSE(HasFailure());
    list->setCurrentIndex(list->model()->index(0, 0));

    // What the platform sends the window for the Menu key.
    QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, QPoint(), QPoint());
    QApplication::sendEvent(FWindow.windowHandle(), &menuKey);
    QMenu* menu = FWindow.Remote_RightClickMenu;
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }));
    QStringList shown;
    for (QAction* item : menu->actions()) {
        if (item->isVisible()) {
            shown << item->text();
        }
    }
    EXPECT_EQ(shown, QStringList({"Open Folder", "Refresh", "New Folder"}));
    menu->close();
}

// The icon of the error box is named for what it says; a screen reader would read "graphic".
TEST(AccessibilityTest, TheErrorBoxIconIsNamed)
{
    QWidget owner;
    CMessageBoxDialogs boxes(&owner);
    QString iconName = QStringLiteral("(no box)");
    QTimer::singleShot(0, [&] {
        QWidget* box = QApplication::activeModalWidget();
        if (box == nullptr) {
            return;
        }
        if (auto* icon = box->findChild<QLabel*>(QStringLiteral("qt_msgboxex_icon_label"))) {
            iconName = AccessibleText(icon, QAccessible::Name);
        }
        QTest::keyClick(box, Qt::Key_Return);
    });
    boxes.ShowException(QStringLiteral("Something broke."));
    EXPECT_EQ(iconName, "Error");
}

// The in-place editor a rename opens is named for what it does.
TEST_F(AccessibleListTest, TheRenameEditorIsNamed)
{
    QTreeView* list = FocusedRemoteList();
    ASSERT_FALSE(HasFailure());
    list->setCurrentIndex(list->model()->index(1, 0));
    QTest::keyClick(list, Qt::Key_F2);
    QWidget* editor = QApplication::focusWidget();
    ASSERT_NE(editor, list);
    ASSERT_TRUE(list->isAncestorOf(editor));
    EXPECT_EQ(AccessibleText(editor, QAccessible::Name), "Rename");
    QTest::keyClick(editor, Qt::Key_Escape);
}

// The icon a desktop shows for the window: the till with its arrows in every size, drawn for that
// size rather than scaled from a neighbour.
TEST(ApplicationIconTest, EverySizeADesktopAsksForIsDrawnForThatSize)
{
    const QIcon icon = ApplicationIcon();
    ASSERT_FALSE(icon.isNull());
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        SCOPED_TRACE(size);
        EXPECT_TRUE(icon.availableSizes().contains(QSize(size, size)));
        const QImage drawn = icon.pixmap(QSize(size, size), 1.0).toImage();
        EXPECT_EQ(drawn.size(), QSize(size, size));
        // Not a blank square: the tile covers the lower middle.
        const QColor middle = drawn.pixelColor(size / 2, size * 7 / 8);
        EXPECT_GT(middle.alpha(), 200);
    }
}

// At 200 % the glyphs come from their double-size pictures instead of being blown up from the small
// ones. main.hidpi runs this with QT_SCALE_FACTOR=2.
TEST(HiDpiTest, GlyphsAreDrawnFromTheirDoubleSizePictures)
{
    if (qApp->devicePixelRatio() < 2) {
        GTEST_SKIP() << "needs QT_SCALE_FACTOR=2 (the test main.hidpi)";
    }
    test::CScriptedDialogs dialogs;
    TfmMain window(&dialogs, test::QuickOptions());
    const struct
    {
        const char* Button;
        QSize Size;
        const char* Picture;
    } glyphs[] = {{"DetectHosts", {22, 22}, ":/glyphs/radar@2x.png"},
                  {"LocalUpButton", {16, 13}, ":/glyphs/folder-up@2x.png"},
                  {"RemoteUpButton", {16, 13}, ":/glyphs/folder-up@2x.png"}};
    for (const auto& glyph : glyphs) {
        SCOPED_TRACE(glyph.Button);
        const QImage drawn =
            window.findChild<QToolButton*>(glyph.Button)->icon().pixmap(glyph.Size, 2.0).toImage();
        const QImage picture(QString::fromLatin1(glyph.Picture));
        ASSERT_FALSE(picture.isNull());
        EXPECT_EQ(drawn.convertToFormat(QImage::Format_ARGB32_Premultiplied),
                  picture.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    }
    const QImage icon = ApplicationIcon().pixmap(QSize(32, 32), 2.0).toImage();
    EXPECT_EQ(icon.convertToFormat(QImage::Format_ARGB32_Premultiplied),
              QImage(":/icons/quorral-64.png").convertToFormat(QImage::Format_ARGB32_Premultiplied));
}

} // namespace
} // namespace quorral
