#pragma once

#include <QTreeView>

namespace quorral {

// A folder panel's list. It exists so that a screen reader gets the list's own accessible
// interface (see PanelAccessible.cpp): Qt's marks the cursor row of every list focused, so with two
// panels a screen reader would find two focused rows at once. Ours gives the focus to the cursor
// row only while its list holds the keyboard focus, and to the list itself while it has no cursor
// row. The rows are flat: a row's place in the list is its row in the model.
class CPanelList final : public QTreeView
{
    Q_OBJECT
public:
    explicit CPanelList(QWidget* parent = nullptr);

    // The number of the accessible child that stands for `index`, the way QTreeView numbers the
    // children it names in its accessibility events: the column headers first, then row by row.
    int AccessibleChild(const QModelIndex& index) const;

protected:
    void focusInEvent(QFocusEvent* event) override;
};

} // namespace quorral
