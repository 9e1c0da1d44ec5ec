#include "common/ButtonKeys.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QPushButton>

namespace quorral {
namespace {

// Qt's buttons take Space but leave Enter to a dialog's default button.
class CEnterPresses final : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress) {
            return false;
        }
        const auto* key = static_cast<const QKeyEvent*>(event);
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) {
            return false;
        }
        // A held key presses once: one connect attempt, not a burst of them.
        if (!key->isAutoRepeat()) {
            static_cast<QAbstractButton*>(watched)->click();
        }
        return true;
    }
};

} // namespace

void ApplyButtonKeys(QWidget& form)
{
    auto* enterPresses = new CEnterPresses(&form);
    for (QAbstractButton* button : form.findChildren<QAbstractButton*>()) {
        button->setFocusPolicy(Qt::StrongFocus);
        if (auto* push = qobject_cast<QPushButton*>(button)) {
            push->setAutoDefault(false);
        }
        button->installEventFilter(enterPresses);
    }
}

} // namespace quorral
