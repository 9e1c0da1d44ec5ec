/*
 * Keeps one folder's rows and shows them as a flat two-column table. Caption bytes are turned into
 * display text by DisplayText, and edited text back into bytes by CaptionFromText. An edit goes
 * through setData to the Renaming handler first, and the stored caption changes only after the
 * handler agrees. SetRows replaces all rows with a model reset, while RemoveRow removes one row so
 * that views can shift the rows below it.
 */
#include "main/PanelModel.h"

namespace quorral {

CPanelModel::CPanelModel(std::optional<CCodePage> tillCodePage, QObject* parent)
    : QAbstractTableModel(parent), FTillCodePage(std::move(tillCodePage))
{}

QString CPanelModel::DisplayText(const std::string& caption) const
{
    // Till captions are converted from the till's code page to UTF-8; local captions are already
    // UTF-8 and pass as they are.
    return QString::fromStdString(FTillCodePage ? FTillCodePage->ToUtf8(caption) : caption);
}

std::optional<std::string> CPanelModel::CaptionFromText(int row, const QString& text) const
{
    // `row` must be in range; the callers here check it before calling.
    const std::string& caption = FRows[static_cast<std::size_t>(row)].Caption;
    if (FTillCodePage) {
        // The code page receives the old bytes as well, and it gives nothing when it cannot spell
        // the text.
        return FTillCodePage->FromEditedUtf8(text.toStdString(), caption);
    }
    // A local name that is not UTF-8 (possible on Linux) shows with replacement characters.
    return DisplayText(caption) == text ? caption : text.toStdString();
}

int CPanelModel::rowCount(const QModelIndex& parent) const
{
    // Only the root has rows, so the table stays flat.
    return parent.isValid() ? 0 : static_cast<int>(FRows.size());
}

int CPanelModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 2;
}

QVariant CPanelModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= static_cast<int>(FRows.size())) {
        return {};
    }
    const CFolderRow& row = FRows[static_cast<std::size_t>(index.row())];
    // A screen reader says "folder" or "file" where the eye sees the marker "+" or nothing.
    if ((role == Qt::AccessibleDescriptionRole && index.column() == 0) ||
        (role == Qt::AccessibleTextRole && index.column() == 1)) {
        return row.IsFolder ? QStringLiteral("folder") : QStringLiteral("file");
    }
    // EditRole returns the shown caption, so the editor opens with the text the eye sees.
    if (role != Qt::DisplayRole && role != Qt::EditRole) {
        return {};
    }
    if (index.column() == 0) {
        return DisplayText(row.Caption);
    }
    return row.IsFolder ? QStringLiteral("+") : QString();
}

QVariant CPanelModel::headerData(int, Qt::Orientation orientation, int role) const
{
    // Both columns have blank headers.
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole) {
        return QString();
    }
    return {};
}

Qt::ItemFlags CPanelModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    // Only the caption column is editable, and only when Editing is unset or accepts the row.
    if (index.isValid() && index.column() == 0 && index.row() < static_cast<int>(FRows.size()) &&
        (!Editing || Editing(FRows[static_cast<std::size_t>(index.row())]))) {
        flags |= Qt::ItemIsEditable;
    }
    return flags;
}

bool CPanelModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::EditRole || !index.isValid() || index.column() != 0 ||
        index.row() >= static_cast<int>(FRows.size())) {
        return false;
    }
    const QString text = value.toString();
    // The handler may have replaced the rows meanwhile (a refresh); then the edit has nothing to show.
    if (Renaming && Renaming(index.row(), text) && index.row() < static_cast<int>(FRows.size())) {
        // When the code page cannot spell the text, the row keeps its old caption.
        if (std::optional<std::string> caption = CaptionFromText(index.row(), text)) {
            FRows[static_cast<std::size_t>(index.row())].Caption = std::move(*caption);
            emit dataChanged(index, index);
        }
    }
    // True once the handler has been asked, whether or not the rename took.
    return true;
}

void CPanelModel::RemoveRow(int row)
{
    if (row < 0 || row >= static_cast<int>(FRows.size())) {
        return;
    }
    // The notifications let views shift later rows: removing row 2 of 5 makes the old row 3 the
    // new row 2.
    beginRemoveRows(QModelIndex(), row, row);
    FRows.erase(FRows.begin() + row);
    endRemoveRows();
}

void CPanelModel::SetRows(CFolderRows rows)
{
    // A reset makes every existing index invalid, and views rebuild from the new rows.
    beginResetModel();
    FRows = std::move(rows);
    endResetModel();
}

} // namespace quorral
