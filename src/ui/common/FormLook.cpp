#include "common/FormLook.h"

#include "vistafuncs/VistaFuncs.h"

#include <QPalette>
#include <QWidget>

namespace quorral {

void ApplyFormLook(QWidget& form, std::initializer_list<QWidget*> edits)
{
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(11);
    form.setFont(font);
    for (QWidget* edit : edits) {
        QPalette palette = edit->palette();
        palette.setColor(QPalette::Base, QColor(249, 252, 255));
        palette.setColor(QPalette::Text, Qt::black);
        edit->setPalette(palette);
    }
    // A screen reader reads a control's hint as its description; list views do not offer it by
    // themselves.
    for (QWidget* control : form.findChildren<QWidget*>()) {
        if (control->accessibleDescription().isEmpty() && !control->toolTip().isEmpty()) {
            control->setAccessibleDescription(control->toolTip());
        }
    }
}

void AdjustFormForVista(QWidget& form)
{
    int width = form.width();
    int height = form.height();
    VistaFuncs().Adjust(width, height);
    form.resize(width, height);
}

} // namespace quorral
