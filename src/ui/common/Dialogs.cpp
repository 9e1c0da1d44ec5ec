#include "common/Dialogs.h"

#include <QApplication>
#include <QLabel>

#include <exception>

namespace quorral {
namespace {

// A box can come up in the middle of a wait for the till, under the busy pointer; the operator
// answers it with the ordinary one.
int ExecBox(QMessageBox& box)
{
    // A screen reader names the icon by what it says about the message.
    if (auto* icon = box.findChild<QLabel*>(QStringLiteral("qt_msgboxex_icon_label"))) {
        switch (box.icon()) {
        case QMessageBox::Critical:
            icon->setAccessibleName(QStringLiteral("Error"));
            break;
        case QMessageBox::Warning:
            icon->setAccessibleName(QStringLiteral("Warning"));
            break;
        case QMessageBox::Information:
            icon->setAccessibleName(QStringLiteral("Information"));
            break;
        case QMessageBox::Question:
            icon->setAccessibleName(QStringLiteral("Question"));
            break;
        case QMessageBox::NoIcon:
            break;
        }
    }
    const bool busy = QApplication::overrideCursor() != nullptr;
    if (busy) {
        QApplication::setOverrideCursor(Qt::ArrowCursor);
    }
    const int answer = box.exec();
    if (busy) {
        QApplication::restoreOverrideCursor();
    }
    return answer;
}

void ShowBox(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text)
{
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    ExecBox(box);
}

} // namespace

void RunGuarded(CDialogs& dialogs, const std::function<void()>& handler) noexcept
{
    try {
        try {
            handler();
        } catch (const std::exception& escaped) {
            dialogs.ShowException(QString::fromLocal8Bit(escaped.what()));
        } catch (...) {
            dialogs.ShowException(QString());
        }
    } catch (...) {
        // Showing the box failed as well (out of memory): there is nothing left to tell anyone.
    }
}

QString ExceptionBoxText(const QString& message)
{
    if (!message.isEmpty() && message.back() > QLatin1Char('.')) {
        return message + QLatin1Char('.');
    }
    return message;
}

void CMessageBoxDialogs::ShowMessage(const QString& text)
{
    ShowBox(FParent, QMessageBox::NoIcon, QCoreApplication::applicationName(), text);
}

QMessageBox::StandardButton CMessageBoxDialogs::AskYesNo(const QString& title, const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Yes | QMessageBox::No, FParent);
    return static_cast<QMessageBox::StandardButton>(ExecBox(box));
}

void CMessageBoxDialogs::ShowFailure(const QString& text)
{
    ShowBox(FParent, QMessageBox::NoIcon, QStringLiteral("Error"), text);
}

void CMessageBoxDialogs::ShowException(const QString& text)
{
    ShowBox(FParent, QMessageBox::Critical, QCoreApplication::applicationName(), ExceptionBoxText(text));
}

} // namespace quorral
