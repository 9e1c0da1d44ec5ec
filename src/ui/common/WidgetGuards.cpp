/*
 * Keeps focus and selection steady around list refills and disabled controls. DisableKeepingFocus
 * moves the focus to an heir before disabling. CListRefill works in two steps: its constructor
 * records the focus, the selected row and caption, and the number of exceptions already in flight,
 * then disables the list. Its destructor re-enables the list, selects a row again and gives the
 * focus back. CBusyCursor sets an application override cursor for its lifetime.
 */
#include "common/WidgetGuards.h"

#include <QApplication>
#include <QTreeView>

#include <algorithm>
#include <exception>

namespace quorral {

void DisableKeepingFocus(QWidget& control, QWidget& heir)
{
    // The focus moves only if this control holds it, and it moves before setEnabled so Qt never
    // gets to pick a tab-chain successor.
    if (control.window()->focusWidget() == &control) {
        heir.setFocus(Qt::OtherFocusReason);
    }
    control.setEnabled(false);
}

// The count of uncaught exceptions at construction lets the destructor tell a normal end from
// unwinding.
CListRefill::CListRefill(QTreeView& list)
    : FList(list), FHadFocus(list.window()->focusWidget() == &list), FExceptions(std::uncaught_exceptions())
{
    const QModelIndexList selected = list.selectionModel()->selectedRows();
    if (!selected.isEmpty()) {
        FSelectedRow = selected.first().row();
        FSelectedText = selected.first().data().toString();
    }
    DisableKeepingFocus(list, *list.window());
}

CListRefill::~CListRefill()
{
    // The count is higher only when an exception thrown after construction is unwinding through
    // this scope.
    if (std::uncaught_exceptions() > FExceptions) {
        return;
    }
    FList.setEnabled(true);
    const QAbstractItemModel* model = FList.model();
    if (FSelectedRow >= 0 && model->rowCount() > 0) {
        const QModelIndexList same = model->match(model->index(0, 0), Qt::DisplayRole, FSelectedText, 1,
                                                  Qt::MatchExactly | Qt::MatchCaseSensitive);
        // If selected row 5 had caption "a.txt" and the refilled list has 3 rows and no exact
        // "a.txt", row min(5, 2) = 2, the last one, is selected.
        const int row = same.isEmpty() ? std::min(FSelectedRow, model->rowCount() - 1) : same.first().row();
        FList.selectionModel()->setCurrentIndex(model->index(row, 0), QItemSelectionModel::ClearAndSelect |
                                                                          QItemSelectionModel::Rows);
    }
    QWidget* window = FList.window();
    // The focus returns only if it is still parked on the window; a control that took it meanwhile
    // keeps it.
    if (FHadFocus && window->focusWidget() == window) {
        FList.setFocus(Qt::OtherFocusReason);
    }
}

CBusyCursor::CBusyCursor()
{
    // Override cursors stack in Qt, so nested guards restore in reverse order.
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

CBusyCursor::~CBusyCursor()
{
    QApplication::restoreOverrideCursor();
}

} // namespace quorral
