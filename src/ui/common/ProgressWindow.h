#pragma once

// The window that keeps the program alive while it waits for a till: operations run on the one
// thread, and their progress callback turns the event loop meanwhile.

#include "session/TillOperations.h"

#include <QDialog>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;

namespace quorral {

// The phase in the operator's words. `preparing` is what waiting means in this operation before
// any byte moved: a download waits for the till to pack the file.
QString PhaseText(CTillPhase phase, bool preparing);
// "12.0 MB of 1.0 GB", with the rate and the time left once they can be told.
QString BytesText(std::int64_t done, std::int64_t total, double bytesPerSecond);

// Modal over the window it belongs to: what the operation is doing, how far it got, and Cancel.
// Escape, Alt+F4 and the close button cancel too; the window itself stays until the operation ends.
class CProgressWindow final : public QDialog
{
    Q_OBJECT
public:
    explicit CProgressWindow(QWidget* parent);

    // The operation starts over: `subject` is the file or till it is about.
    void Begin(const QString& subject, bool preparing);
    void Show(CTillPhase phase, std::int64_t done, std::int64_t total);

    // Emitted once per request to stop.
    Q_SIGNAL void CancelRequested();

    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    using Clock = std::chrono::steady_clock;

    QLabel* FPhase;
    QLabel* FSubject;
    QLabel* FBytes;
    QProgressBar* FBar;
    QPushButton* FCancel;
    bool FPreparing = false;
    bool FCancelRequested = false;
    CTillPhase FShownPhase = CTillPhase::Connecting;
    bool FHasPhase = false;
    // Where the rate of the phase is measured from.
    Clock::time_point FPhaseStart;
    std::int64_t FPhaseStartDone = 0;
};

// Runs till operations for a window. An operation that lasts longer than the delay opens the
// progress window; from then on the operator's input to the rest of the program is discarded, also
// what was typed before it opened, never replayed. A shorter one keeps it for afterwards, as a
// window that was busy for a moment always has.
class COperationRunner
{
public:
    using COperation = std::function<CTillResult(const CTillControl& control)>;

    COperationRunner(QWidget& window, std::chrono::milliseconds delay);
    ~COperationRunner();
    COperationRunner(const COperationRunner&) = delete;
    COperationRunner& operator=(const COperationRunner&) = delete;

    // Also told of every step, such as the window's own gauge.
    void SetProgressListener(CTillProgress listener) { FListener = std::move(listener); }

    // Runs one operation about `subject`; `preparing`: see PhaseText.
    CTillResult Run(const QString& subject, const COperation& operation, bool preparing = false);
    bool IsRunning() const { return FRunning; }
    // The progress window, once an operation has needed one.
    CProgressWindow* Window() const { return FWindow; }

private:
    using Clock = std::chrono::steady_clock;

    void Step(CTillPhase phase, std::int64_t done, std::int64_t total);

    QWidget& FOwner;
    std::chrono::milliseconds FDelay;
    CProgressWindow* FWindow = nullptr;
    CTillProgress FListener;
    CCancelToken FCancel;
    bool FRunning = false;
    bool FShown = false;
    Clock::time_point FStarted;
    Clock::time_point FLastTurn;
};

} // namespace quorral
