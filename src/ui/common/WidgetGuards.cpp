#include "common/WidgetGuards.h"

#include <QApplication>
#include <QTreeView>

#include <exception>

namespace quorral {

void DisableKeepingFocus(QWidget& control, QWidget& heir)
{
    if (control.window()->focusWidget() == &control) {
        heir.setFocus(Qt::OtherFocusReason);
    }
    control.setEnabled(false);
}

CListRefill::CListRefill(QTreeView& list)
    : FList(list), FHadFocus(list.window()->focusWidget() == &list), FExceptions(std::uncaught_exceptions())
{
    DisableKeepingFocus(list, *list.window());
}

CListRefill::~CListRefill()
{
    if (std::uncaught_exceptions() > FExceptions) {
        return;
    }
    FList.setEnabled(true);
    QWidget* window = FList.window();
    if (FHadFocus && window->focusWidget() == window) {
        FList.setFocus(Qt::OtherFocusReason);
    }
}

CBusyCursor::CBusyCursor()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

CBusyCursor::~CBusyCursor()
{
    QApplication::restoreOverrideCursor();
}

} // namespace quorral
