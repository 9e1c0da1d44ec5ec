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
        for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
            palette.setColor(group, QPalette::Base, QColor(249, 252, 255));
            palette.setColor(group, QPalette::Text, Qt::black);
        }
        // Disabled, a field or list takes the window's colour and keeps the greyed text, so that it
        // looks as unusable as it is.
        palette.setColor(QPalette::Disabled, QPalette::Base,
                         palette.color(QPalette::Disabled, QPalette::Window));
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
