#pragma once

#include "common/Dialogs.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <QTest>
#include <QWidget>

#include <deque>
#include <vector>

namespace quorral::test {

// Records every box the window shows and answers questions from a script (Yes when it runs out).
class CScriptedDialogs final : public CDialogs
{
public:
    enum class CKind { Message, Question, Failure, Exception };
    struct CShown
    {
        CKind Kind;
        QString Title;
        QString Text;
    };

    void ShowMessage(const QString& text) override { Show({CKind::Message, {}, text}); }
    QMessageBox::StandardButton AskYesNo(const QString& title, const QString& text) override
    {
        Show({CKind::Question, title, text});
        if (FAnswers.empty()) {
            return QMessageBox::Yes;
        }
        const QMessageBox::StandardButton answer = FAnswers.front();
        FAnswers.pop_front();
        return answer;
    }
    void ShowFailure(const QString& text) override { Show({CKind::Failure, "Error", text}); }
    void ShowException(const QString& text) override { Show({CKind::Exception, {}, ExceptionBoxText(text)}); }

    // From now on each box is a window of its own that takes the activation while it is open, as a
    // real box does; the window that showed it gets it back only when the test gives it back (a
    // window manager does so after the box has gone, once the handler has run on).
    void TakeActivation() { FTakeActivation = true; }

    void Answer(QMessageBox::StandardButton answer) { FAnswers.push_back(answer); }
    const std::vector<CShown>& Shown() const { return FShown; }
    // The texts of every box shown so far, in order.
    QStringList Texts() const
    {
        QStringList texts;
        for (const CShown& shown : FShown) {
            texts << shown.Text;
        }
        return texts;
    }
    void Clear() { FShown.clear(); }

private:
    void Show(CShown shown)
    {
        FShown.push_back(std::move(shown));
        if (FTakeActivation) {
            QWidget box;
            box.show();
            box.activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(&box));
        }
    }

    bool FTakeActivation = false;
    std::deque<QMessageBox::StandardButton> FAnswers;
    std::vector<CShown> FShown;
};

} // namespace quorral::test
