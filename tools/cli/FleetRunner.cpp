/*
 * Runs one job against many tills at once and collects each till's last attempt. RunFleet uses up
 * to Jobs workers, the calling thread among them, and each takes till indices from a shared atomic
 * counter. Each attempt opens its own channel, connects, runs the job and turns every exception
 * into an outcome, then retries after a growing pause while IsRetried allows. With a time limit, a
 * CWatchdog thread watches one slot per worker and aborts a connection past its deadline. One
 * mutex serializes the event callbacks, and each entry of the result vector is written only by the
 * worker that took its index.
 */
#include "FleetRunner.h"

#include "link/SocketError.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace quorral {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Ends the connections of tills that outlive their deadline. The channel blocks in its waits, so
// the only way to stop it in time is from another thread.
class CWatchdog
{
public:
    // Slots match workers one to one, because each worker uses only its own slot. Without a limit
    // no thread starts, and Watch and Release are never called.
    CWatchdog(std::size_t slots, bool enabled) : FSlots(slots)
    {
        if (enabled) {
            FThread = std::thread([this] { Run(); });
        }
    }
    // Stop is set under the lock so Run sees it on waking; join waits for Run to return before the
    // slots and mutex are destroyed.
    ~CWatchdog()
    {
        {
            const std::lock_guard<std::mutex> lock(FLock);
            FStop = true;
        }
        FWake.notify_all();
        if (FThread.joinable()) {
            FThread.join();
        }
    }
    CWatchdog(const CWatchdog&) = delete;
    CWatchdog& operator=(const CWatchdog&) = delete;

    void Watch(std::size_t slot, CTcpClient& client, Clock::time_point deadline)
    {
        {
            const std::lock_guard<std::mutex> lock(FLock);
            FSlots[slot] = {&client, deadline, false};
        }
        // Wakes Run so that the new deadline enters its next wait.
        FWake.notify_all();
    }

    // Stops watching the slot; true when its time ran out. Once this returns the client is no
    // longer touched, so it may go.
    bool Release(std::size_t slot)
    {
        const std::lock_guard<std::mutex> lock(FLock);
        // Clearing the slot under the lock means Run skips it from then on, so the worker may
        // disconnect and destroy the client.
        const bool expired = FSlots[slot].Expired;
        FSlots[slot] = {};
        return expired;
    }

private:
    struct CSlot
    {
        CTcpClient* Client = nullptr; // not owned: the worker's channel, alive until Release
        Clock::time_point Deadline{};
        bool Expired = false;
    };

    // Each pass aborts every overdue client, then sleeps until the earliest remaining deadline, or
    // until woken when nothing is watched. A spurious or early wake only recomputes.
    void Run()
    {
        std::unique_lock<std::mutex> lock(FLock);
        while (!FStop) {
            std::optional<Clock::time_point> next;
            const Clock::time_point now = Clock::now();
            for (CSlot& slot : FSlots) {
                if (slot.Client == nullptr || slot.Expired) {
                    continue;
                }
                // A wait for reply memory is ours: the till's time stands still meanwhile.
                const Clock::time_point deadline = slot.Deadline + slot.Client->RoomWaited();
                if (deadline <= now) {
                    // Under the lock, so the worker cannot release the client meanwhile.
                    slot.Client->Abort();
                    // Expired slots are skipped afterwards, so a client is aborted at most once
                    // and Release reports the timeout.
                    slot.Expired = true;
                } else if (!next || deadline < *next) {
                    next = deadline;
                }
            }
            if (next) {
                FWake.wait_until(lock, *next);
            } else {
                FWake.wait(lock);
            }
        }
    }

    std::mutex FLock;
    std::condition_variable FWake;
    std::vector<CSlot> FSlots;
    bool FStop = false;
    std::thread FThread; // last: it starts once everything it uses exists
};

} // namespace

std::string ConnectFailureText(const std::string& reason)
{
    return std::string(ConnectFailedText) + ": " + reason;
}

std::string TimeLimitText(std::chrono::milliseconds limit)
{
    char seconds[32];
    // %g drops trailing zeros: 1500 ms prints "1.5" and 30000 ms prints "30".
    std::snprintf(seconds, sizeof seconds, "%g", static_cast<double>(limit.count()) / 1000.0);
    return std::string("Time limit of ") + seconds + " s reached";
}

std::vector<CTillRun> RunFleet(const std::vector<CTillAddress>& tills, const CFleetOptions& options,
                               const CTillJob& job, const CFleetEvents& events)
{
    std::vector<CTillRun> runs(tills.size());
    if (tills.empty()) {
        return runs;
    }
    // Jobs below 1 counts as 1, and no more workers start than there are tills: 16 jobs for 3
    // tills give 3 workers.
    const std::size_t workers =
        std::min<std::size_t>(static_cast<std::size_t>(std::max(options.Jobs, 1)), tills.size());
    const bool limited = options.TimeLimit.count() > 0;
    CWatchdog watchdog(workers, limited);
    std::mutex eventLock;
    // The shared counter from which workers draw the next till index.
    std::atomic<std::size_t> next{0};

    const CTillControl control{nullptr, options.Cancel};
    // The single lock serializes every callback, so the caller's events never overlap. A last
    // attempt is reported as both Attempted and Finished, while a retry pause cut short by an
    // interrupt reports only Finished.
    const auto report = [&](std::size_t index, const CTillRun& run, bool attempted, bool last) {
        const std::lock_guard<std::mutex> lock(eventLock);
        if (attempted && events.Attempted) {
            events.Attempted(index, run);
        }
        if (last && events.Finished) {
            events.Finished(index, run);
        }
    };

    const auto attempt = [&](std::size_t index, std::size_t slot) {
        const CTillAddress& till = tills[index];
        CTillOutcome outcome;
        // Holds progress's last count, so the bytes moved are known even when the job throws.
        std::int64_t moved = 0;
        const CProgress progress = [&](std::int64_t done, std::int64_t total) {
            moved = done;
            if (events.Progress) {
                const std::lock_guard<std::mutex> lock(eventLock);
                events.Progress(index, done, total);
            }
        };
        // A fresh channel for every attempt, so a retry never reuses the previous connection.
        CCommandChannel channel(options.ReplyWait);
        if (options.ReplyBudget != nullptr) {
            channel.Client().SetReplyBudget(*options.ReplyBudget);
        }
        if (limited) {
            // Watched before connecting, so the connection itself counts against the limit.
            watchdog.Watch(slot, channel.Client(), Clock::now() + options.TimeLimit);
        }
        try {
            // Through the operations, so that an interrupt stops a connection that takes its time.
            CTillTimings timings;
            // The connect timeout never exceeds the time limit.
            timings.ConnectTimeout =
                limited ? std::min(options.ConnectTimeout, options.TimeLimit) : options.ConnectTimeout;
            const CTillResult connected =
                CTillOperations(channel, CCodePage(), timings).Connect(till.Host, till.Port, control);
            if (connected.Status == CTillStatus::Cancelled) {
                outcome =
                    CTillOutcome::Failure(COutcome::Interrupted, CExitCode::Interrupted, InterruptedText);
            } else if (!connected.Succeeded()) {
                outcome = CTillOutcome::Failure(COutcome::Unreachable, CExitCode::Connection,
                                                ConnectFailureText(connected.Message));
            } else {
                outcome = job(channel, till, progress);
            }
        } catch (const CSocketError& error) {
            outcome = CTillOutcome::Failure(COutcome::Dropped, CExitCode::Connection, error.what());
        } catch (const CCliError& error) {
            outcome = CTillOutcome::Failure(error.Code() == CExitCode::Interrupted ? COutcome::Interrupted
                                                                                   : COutcome::LocalError,
                                            error.Code(), error.what());
        } catch (const std::exception& error) {
            // What else can fail here is local: the file system, or memory.
            outcome = CTillOutcome::Failure(COutcome::LocalError, CExitCode::LocalFile, error.what());
        } catch (...) {
            outcome = CTillOutcome::Failure(COutcome::LocalError, CExitCode::LocalFile, "Unexpected failure");
        }
        // Released before disconnecting, because after Release the watchdog no longer touches the
        // client; the flag says whether the limit caused an abort.
        const bool expired = limited && watchdog.Release(slot);
        channel.Disconnect();
        // An interrupt that came first keeps its word: the connection was ended by it, not the limit.
        if (expired && !outcome.Succeeded() && outcome.Kind != COutcome::Interrupted) {
            const bool lineSent = outcome.LineSent;
            outcome = CTillOutcome::Failure(COutcome::Timeout, CExitCode::Connection,
                                            TimeLimitText(options.TimeLimit));
            outcome.LineSent = lineSent;
        }
        // Taking the larger of the job's count and the progress seen keeps the bytes of a job that
        // failed partway.
        outcome.Bytes = std::max(outcome.Bytes, moved);
        return outcome;
    };

    const auto runOne = [&](std::size_t index, std::size_t slot) {
        CTillRun& run = runs[index];
        run.Till = tills[index];
        // The stop decision is taken once, before the first attempt, so a till already begun is
        // not stopped by a later StopReason.
        std::optional<std::string> stopped;
        if (control.IsCancelled()) {
            stopped = NotStartedText;
        } else if (options.StopReason) {
            stopped = options.StopReason();
        }
        for (int number = 1;; ++number) {
            run.Attempt = number;
            // To the millisecond, as the report keeps it.
            run.Start = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
            const Clock::time_point started = Clock::now();
            // A not-started till gets the Interrupted exit after a cancel and SomeTillsFailed
            // otherwise, with the stop reason's text.
            run.Outcome = stopped ? CTillOutcome::Failure(COutcome::NotStarted,
                                                          control.IsCancelled() ? CExitCode::Interrupted
                                                                                : CExitCode::SomeTillsFailed,
                                                          *stopped)
                                  : attempt(index, slot);
            run.Elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
            // Retries counts further attempts, so Retries of 2 allows attempts 1 to 3. A stopped
            // till, an outcome IsRetried rejects, or a cancel also ends the loop.
            const bool last = stopped || number > options.Retries ||
                              !IsRetried(run.Outcome.Kind, options.ChangesTill, run.Outcome.LineSent) ||
                              control.IsCancelled();
            report(index, run, true, last);
            if (last) {
                return;
            }
            // 1, 2, 4 ... s; an interrupt ends the pause at once, and the till's last attempt stands.
            const std::chrono::milliseconds pause = std::min<std::chrono::milliseconds>(
                options.MaxRetryPause, options.RetryPause * (1LL << std::min(number - 1, 20)));
            // Sleeps in steps of at most 50 ms so a cancel is noticed quickly. It then reports the
            // last attempt as finished without a second Attempted event.
            for (const Clock::time_point until = Clock::now() + pause; Clock::now() < until;) {
                if (control.IsCancelled()) {
                    report(index, run, false, true);
                    return;
                }
                std::this_thread::sleep_for(std::min<Clock::duration>(until - Clock::now(), 50ms));
            }
        }
    };
    const auto work = [&](std::size_t slot) {
        // Post-increment on the atomic hands every index to exactly one worker; a worker stops
        // once the counter passes the last till.
        for (std::size_t index = next++; index < tills.size(); index = next++) {
            runOne(index, slot);
        }
    };

    std::vector<std::thread> threads;
    // Slot 0 belongs to the calling thread, so only workers minus one threads are created.
    for (std::size_t slot = 1; slot < workers; ++slot) {
        try {
            threads.emplace_back(work, slot);
        } catch (const std::system_error&) {
            break; // fewer workers only make the run slower
        }
    }
    // The calling thread works as slot 0, then waits for the others before the runs are returned.
    work(0);
    for (std::thread& thread : threads) {
        thread.join();
    }
    return runs;
}

} // namespace quorral
