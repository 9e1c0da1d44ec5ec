#pragma once

#include "files/FolderRow.h"
#include "text/CodePage.h"

#include <QAbstractTableModel>

#include <functional>
#include <optional>
#include <string>

namespace quorral {

// The rows of one folder panel: the caption in the first column, the folder marker "+" in the
// second. Rows keep the order they were given in; the model never sorts. Captions are kept as the
// bytes their side names the entry with: UTF-8 for local entries, the till's code page for the
// till's, so that a name the operator leaves alone goes back exactly as it came.
class CPanelModel final : public QAbstractTableModel
{
    Q_OBJECT
public:
    // `tillCodePage`: the rows are the till's; without it they are local.
    explicit CPanelModel(std::optional<CCodePage> tillCodePage, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // A confirmed in-place edit: Renaming runs first, and the row shows the new text only when the
    // entry now has it.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

    const CFolderRows& Rows() const { return FRows; }
    void SetRows(CFolderRows rows);
    void Clear() { SetRows({}); }
    void RemoveRow(int row);

    // What the panel shows for a caption.
    QString DisplayText(const std::string& caption) const;
    // The caption for a text the operator typed over a row: the row's own bytes when the text is
    // what it shows; nothing when the till's code page cannot spell it.
    std::optional<std::string> CaptionFromText(int row, const QString& text) const;

    // Decides whether a row's caption may be edited in place; every row may when unset.
    std::function<bool(const CFolderRow&)> Editing;
    // Renames the entry of a row to the text the operator confirmed; true when it has that name now.
    std::function<bool(int row, const QString& newText)> Renaming;

private:
    std::optional<CCodePage> FTillCodePage;
    CFolderRows FRows;
};

} // namespace quorral
