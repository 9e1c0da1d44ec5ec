#pragma once

#include <QStyledItemDelegate>

class QTreeView;

namespace quorral {

// Edits a panel row's caption in place. Tab and Shift+Tab leave the editor the way a click
// elsewhere does: the new name is confirmed once and the focus moves on to the next (or previous)
// control, instead of an editor opening on the next row.
class CPanelDelegate final : public QStyledItemDelegate
{
public:
    explicit CPanelDelegate(QTreeView& list);

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;

protected:
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    QTreeView& FList;
};

// Gives the focus to the next control in the tab order after `from` (or the one before it), as a
// Tab (or Shift+Tab) would.
void FocusNeighbour(QWidget& from, bool forward);

} // namespace quorral
