/*
 * Makes an in-place rename in a panel list end on Tab or Shift+Tab by confirming the text and
 * moving the focus to the neighbouring control, instead of letting the base delegate step on to
 * another row. createEditor only labels the editor for screen readers. eventFilter sees the
 * editor's keys, commits, closes the editor with no hint and then calls FocusNeighbour from the
 * list, not from the editor that is closing.
 */
#include "main/PanelDelegate.h"

#include <QKeyEvent>
#include <QTreeView>

namespace quorral {

CPanelDelegate::CPanelDelegate(QTreeView& list) : QStyledItemDelegate(&list), FList(list)
{}

QWidget* CPanelDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                      const QModelIndex& index) const
{
    QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
    if (editor != nullptr) {
        editor->setAccessibleName(QStringLiteral("Rename"));
    }
    return editor;
}

bool CPanelDelegate::eventFilter(QObject* object, QEvent* event)
{
    auto* editor = qobject_cast<QWidget*>(object);
    if (editor != nullptr && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            // Shift+Tab may arrive as Key_Backtab or as Key_Tab with Shift held; both count as
            // backward.
            const bool forward = key->key() == Qt::Key_Tab && !key->modifiers().testFlag(Qt::ShiftModifier);
            // The text is committed before the editor closes, and NoHint keeps the view from
            // opening an editor on the next row.
            emit commitData(editor);
            emit closeEditor(editor, QAbstractItemDelegate::NoHint);
            FocusNeighbour(FList, forward);
            return true;
        }
    }
    return QStyledItemDelegate::eventFilter(object, event);
}

void FocusNeighbour(QWidget& from, bool forward)
{
    QWidget* window = from.window();
    // The chain is a ring, so the walk stops when it comes back to `from` or runs out.
    for (QWidget* next = forward ? from.nextInFocusChain() : from.previousInFocusChain();
         next != nullptr && next != &from;
         next = forward ? next->nextInFocusChain() : next->previousInFocusChain()) {
        // A candidate must be in the same window, shown, enabled, take Tab focus and not hand its
        // focus on to a proxy.
        if (next->window() == window && next->isVisibleTo(window) && next->isEnabled() &&
            (next->focusPolicy() & Qt::TabFocus) != 0 && next->focusProxy() == nullptr) {
            next->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return;
        }
    }
}

} // namespace quorral
