#include "main/PanelAccessible.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHeaderView>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <map>

namespace quorral {
namespace {

// The list while it is whole. Qt tells a screen reader about a widget while it is being destroyed;
// by then the list's own class is gone (its type reads as one of its bases) and nothing of it may
// be asked.
CPanelList* WholeList(QObject* object)
{
    return qobject_cast<CPanelList*>(object);
}

// What a row's cell or a column header says: the accessible text where the model gives one, else
// what is shown.
QString ItemText(QAccessible::Text text, const std::function<QVariant(Qt::ItemDataRole)>& data)
{
    if (text == QAccessible::Description) {
        return data(Qt::AccessibleDescriptionRole).toString();
    }
    if (text != QAccessible::Name) {
        return {};
    }
    const QString spoken = data(Qt::AccessibleTextRole).toString();
    return spoken.isEmpty() ? data(Qt::DisplayRole).toString() : spoken;
}

// What a list's children share: they belong to the list and have no children of their own.
class CPanelChildAccessible : public QAccessibleInterface
{
public:
    explicit CPanelChildAccessible(CPanelList& list) : FList(&list) {}

    QObject* object() const override { return nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(List()); }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    // Renaming goes through the list's editor, which checks the connection first.
    void setText(QAccessible::Text, const QString&) override {}

protected:
    CPanelList* List() const { return WholeList(FList.data()); }

private:
    QPointer<QObject> FList;
};

// A cell of a row, as the tree items of Qt's own interface for tree views.
class CPanelCellAccessible final : public CPanelChildAccessible,
                                   public QAccessibleTableCellInterface,
                                   public QAccessibleActionInterface
{
public:
    CPanelCellAccessible(CPanelList& list, const QModelIndex& index)
        : CPanelChildAccessible(list), FIndex(index)
    {}

    // Where the cell is now: the model keeps it up to date, and invalid once its row is gone.
    QModelIndex Index() const { return FIndex; }

    bool isValid() const override { return List() != nullptr && FIndex.isValid(); }
    QAccessible::Role role() const override { return QAccessible::TreeItem; }
    QString text(QAccessible::Text text) const override
    {
        if (!isValid()) {
            return {};
        }
        return ItemText(text, [this](Qt::ItemDataRole role) { return FIndex.data(role); });
    }
    QRect rect() const override
    {
        const CPanelList* list = List();
        if (list == nullptr || !FIndex.isValid()) {
            return {};
        }
        const QRect cell = list->visualRect(FIndex);
        return cell.isNull() ? cell : cell.translated(list->viewport()->mapToGlobal(QPoint(0, 0)));
    }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        const CPanelList* list = List();
        if (list == nullptr || !FIndex.isValid()) {
            return state;
        }
        state.invisible = !QRect(list->mapToGlobal(QPoint(0, 0)), list->size()).intersects(rect());
        state.selected = isSelected();
        // Every list keeps a cursor row, but only the one the keys go to is focused.
        state.focused = list->hasFocus() && FIndex == list->currentIndex();
        if (FIndex.flags().testFlag(Qt::ItemIsSelectable)) {
            state.selectable = true;
            state.focusable = true;
        }
        return state;
    }
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TableCellInterface) {
            return static_cast<QAccessibleTableCellInterface*>(this);
        }
        if (type == QAccessible::ActionInterface) {
            return static_cast<QAccessibleActionInterface*>(this);
        }
        return nullptr;
    }

    bool isSelected() const override { return isValid() && List()->selectionModel()->isSelected(FIndex); }
    QList<QAccessibleInterface*> columnHeaderCells() const override
    {
        const QAccessibleInterface* list = parent();
        QAccessibleInterface* header = isValid() && list != nullptr ? list->child(FIndex.column()) : nullptr;
        return header == nullptr ? QList<QAccessibleInterface*>() : QList<QAccessibleInterface*>{header};
    }
    QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return isValid() ? FIndex.column() : -1; }
    int rowIndex() const override { return isValid() ? FIndex.row() : -1; }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface* table() const override { return parent(); }

    // Toggling selects the row; the one selected row of a list cannot be unselected.
    QStringList actionNames() const override { return {toggleAction()}; }
    void doAction(const QString& action) override
    {
        if (action == toggleAction() && isValid() && !isSelected()) {
            parent()->tableInterface()->selectRow(FIndex.row());
        }
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QPersistentModelIndex FIndex;
};

// A column header: the list's first children, whether the header is shown or not.
class CPanelHeaderAccessible final : public CPanelChildAccessible
{
public:
    CPanelHeaderAccessible(CPanelList& list, int column) : CPanelChildAccessible(list), FColumn(column) {}

    int Column() const { return FColumn; }

    bool isValid() const override
    {
        const CPanelList* list = List();
        return list != nullptr && list->model() != nullptr && FColumn < list->model()->columnCount();
    }
    QAccessible::Role role() const override { return QAccessible::ColumnHeader; }
    QString text(QAccessible::Text text) const override
    {
        if (!isValid()) {
            return {};
        }
        return ItemText(text, [this](Qt::ItemDataRole role) {
            return List()->model()->headerData(FColumn, Qt::Horizontal, role);
        });
    }
    QRect rect() const override
    {
        if (!isValid()) {
            return {};
        }
        const QHeaderView* header = List()->header();
        const QPoint origin = header->mapToGlobal(QPoint(header->sectionViewportPosition(FColumn), 0));
        return {origin, QSize(header->sectionSize(FColumn), header->height())};
    }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        if (isValid()) {
            state.invisible = !List()->header()->isVisible();
            state.disabled = !List()->header()->isEnabled();
        }
        return state;
    }

private:
    int FColumn;
};

// The list: a tree whose children are numbered as QTreeView numbers them in its events.
class CPanelListAccessible final : public QAccessibleWidget, public QAccessibleTableInterface
{
public:
    explicit CPanelListAccessible(CPanelList& list) : QAccessibleWidget(&list, QAccessible::Tree) {}
    ~CPanelListAccessible() override { Forget(); }

    bool isValid() const override { return QAccessibleWidget::isValid() && List() != nullptr; }
    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        // A list with a cursor row gives its focus to that row, so that one object holds the focus.
        const CPanelList* list = List();
        if (list != nullptr && list->currentIndex().isValid()) {
            state.focused = false;
        }
        return state;
    }
    QAccessibleInterface* focusChild() const override
    {
        const CPanelList* list = List();
        if (list != nullptr && list->hasFocus() && list->currentIndex().isValid()) {
            return child(list->AccessibleChild(list->currentIndex()));
        }
        return QAccessibleWidget::focusChild();
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        const CPanelList* list = List();
        if (list == nullptr) {
            return nullptr;
        }
        return child(list->AccessibleChild(list->indexAt(list->viewport()->mapFromGlobal(QPoint(x, y)))));
    }
    int childCount() const override
    {
        const QAbstractItemModel* model = Model();
        return model == nullptr ? 0 : (model->rowCount() + 1) * model->columnCount();
    }
    QAccessibleInterface* child(int index) const override
    {
        CPanelList* list = List();
        if (list == nullptr || index < 0 || index >= childCount()) {
            return nullptr;
        }
        const int columns = list->model()->columnCount();
        const bool header = index < columns;
        const QModelIndex cell =
            header ? QModelIndex() : list->model()->index(index / columns - 1, index % columns);
        const auto cached = FChildren.find(index);
        if (cached != FChildren.end()) {
            QAccessibleInterface* made = QAccessible::accessibleInterface(cached->second);
            // A cell whose row moved or went without a model change reaching us (Qt reports them only
            // while a screen reader listens) makes way for the row now in its place.
            if (header || static_cast<CPanelCellAccessible*>(made)->Index() == cell) {
                return made;
            }
            QAccessible::deleteAccessibleInterface(cached->second);
        }
        QAccessibleInterface* made =
            header ? static_cast<QAccessibleInterface*>(new CPanelHeaderAccessible(*list, index))
                   : new CPanelCellAccessible(*list, cell);
        FChildren[index] = QAccessible::registerAccessibleInterface(made);
        return made;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        const CPanelList* list = List();
        if (list == nullptr || child == nullptr || child->parent() != this) {
            return -1;
        }
        if (const auto* cell = dynamic_cast<const CPanelCellAccessible*>(child)) {
            return list->AccessibleChild(cell->Index());
        }
        if (const auto* header = dynamic_cast<const CPanelHeaderAccessible*>(child)) {
            return header->Column();
        }
        return -1;
    }
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TableInterface) {
            return static_cast<QAccessibleTableInterface*>(this);
        }
        return QAccessibleWidget::interface_cast(type);
    }

    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    QAccessibleInterface* cellAt(int row, int column) const override
    {
        const CPanelList* list = List();
        return list == nullptr || list->model() == nullptr
                   ? nullptr
                   : child(list->AccessibleChild(list->model()->index(row, column)));
    }
    int selectedCellCount() const override
    {
        const QItemSelectionModel* selection = Selection();
        return selection == nullptr ? 0 : selection->selectedIndexes().size();
    }
    QList<QAccessibleInterface*> selectedCells() const override
    {
        QList<QAccessibleInterface*> cells;
        if (const QItemSelectionModel* selection = Selection()) {
            for (const QModelIndex& index : selection->selectedIndexes()) {
                cells << child(List()->AccessibleChild(index));
            }
        }
        return cells;
    }
    QString columnDescription(int column) const override
    {
        const QAbstractItemModel* model = Model();
        return model == nullptr ? QString() : model->headerData(column, Qt::Horizontal).toString();
    }
    QString rowDescription(int) const override { return {}; }
    int selectedColumnCount() const override { return selectedColumns().size(); }
    int selectedRowCount() const override { return selectedRows().size(); }
    int columnCount() const override
    {
        const QAbstractItemModel* model = Model();
        return model == nullptr ? 0 : model->columnCount();
    }
    int rowCount() const override
    {
        const QAbstractItemModel* model = Model();
        return model == nullptr ? 0 : model->rowCount();
    }
    QList<int> selectedColumns() const override
    {
        QList<int> columns;
        if (const QItemSelectionModel* selection = Selection()) {
            for (const QModelIndex& index : selection->selectedColumns()) {
                columns << index.column();
            }
        }
        return columns;
    }
    QList<int> selectedRows() const override
    {
        QList<int> rows;
        if (const QItemSelectionModel* selection = Selection()) {
            for (const QModelIndex& index : selection->selectedRows()) {
                rows << index.row();
            }
        }
        return rows;
    }
    bool isColumnSelected(int column) const override
    {
        const QItemSelectionModel* selection = Selection();
        return selection != nullptr && selection->isColumnSelected(column);
    }
    bool isRowSelected(int row) const override
    {
        const QItemSelectionModel* selection = Selection();
        return selection != nullptr && selection->isRowSelected(row);
    }
    // A panel selects one whole row at a time, and keeps a row once one is selected.
    bool selectRow(int row) override
    {
        const CPanelList* list = List();
        const QModelIndex index =
            list == nullptr || list->model() == nullptr ? QModelIndex() : list->model()->index(row, 0);
        if (!index.isValid()) {
            return false;
        }
        list->selectionModel()->select(index,
                                       QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        return true;
    }
    bool selectColumn(int) override { return false; }
    bool unselectRow(int) override { return false; }
    bool unselectColumn(int) override { return false; }
    void modelChange(QAccessibleTableModelChangeEvent* event) override
    {
        // The children are numbered by place, so rows that came or went renumber them: they are made
        // anew when next asked for, and those of rows that are gone are released.
        if (event->modelChangeType() != QAccessibleTableModelChangeEvent::DataChanged) {
            Forget();
        }
    }

private:
    CPanelList* List() const { return WholeList(object()); }
    const QAbstractItemModel* Model() const
    {
        const CPanelList* list = List();
        return list == nullptr ? nullptr : list->model();
    }
    const QItemSelectionModel* Selection() const
    {
        const CPanelList* list = List();
        return list == nullptr ? nullptr : list->selectionModel();
    }
    void Forget() const
    {
        for (const auto& child : FChildren) {
            QAccessible::deleteAccessibleInterface(child.second);
        }
        FChildren.clear();
    }

    // The children handed out so far, by number, so that each keeps its identity while it stands.
    mutable std::map<int, QAccessible::Id> FChildren;
};

QAccessibleInterface* PanelListInterface(const QString&, QObject* object)
{
    CPanelList* list = WholeList(object);
    return list == nullptr ? nullptr : new CPanelListAccessible(*list);
}

} // namespace

CPanelList::CPanelList(QWidget* parent) : QTreeView(parent)
{
    QAccessible::installFactory(PanelListInterface);
}

int CPanelList::AccessibleChild(const QModelIndex& index) const
{
    if (!index.isValid() || index.model() != model()) {
        return -1;
    }
    // The header row comes first, also while the header is hidden.
    return (index.row() + 1) * model()->columnCount() + index.column();
}

void CPanelList::focusInEvent(QFocusEvent* event)
{
    QTreeView::focusInEvent(event);
    // Once this event is through, Qt tells a screen reader that the list itself took the focus; the
    // cursor row, which holds it, is named after that.
    if (QAccessible::isActive()) {
        QTimer::singleShot(0, this, [this] {
            if (hasFocus() && currentIndex().isValid()) {
                QAccessibleEvent focused(this, QAccessible::Focus);
                focused.setChild(AccessibleChild(currentIndex()));
                QAccessible::updateAccessibility(&focused);
            }
        });
    }
}

} // namespace quorral
