#pragma once

// Small guards the windows put around their work on widgets while they wait for a till.

#include <QString>

class QTreeView;
class QWidget;

namespace quorral {

// Qt passes the focus of a control it disables on to the next control in the tab chain: a path
// field there selects its text for the next key and runs its exit handler at the next click. So
// where a window disables a control, the focus goes to `heir` instead.
void DisableKeepingFocus(QWidget& control, QWidget& heir);

// A list is disabled while it is refilled. Its focus waits on the window meanwhile, where no key
// does anything, and returns to the list when the refill ends. An error that escapes the refill
// leaves the list disabled until a later refill completes.
//
// The selected row stays selected when the refilled list still has it (by its caption), else the
// row now at its place is selected, unless the list now shows another folder (Forget).
class CListRefill
{
public:
    explicit CListRefill(QTreeView& list);
    ~CListRefill();
    CListRefill(const CListRefill&) = delete;
    CListRefill& operator=(const CListRefill&) = delete;

    // The list shows another folder now: no row of the old one is selected again.
    void Forget() { FSelectedRow = -1; }

private:
    QTreeView& FList;
    bool FHadFocus;
    int FExceptions;
    int FSelectedRow = -1;
    QString FSelectedText;
};

// The window takes no input while it waits for the till; the busy pointer is what tells the operator.
class CBusyCursor
{
public:
    CBusyCursor();
    ~CBusyCursor();
    CBusyCursor(const CBusyCursor&) = delete;
    CBusyCursor& operator=(const CBusyCursor&) = delete;
};

} // namespace quorral
