#pragma once

#include "CliOptions.h"
#include "ListingSpool.h"
#include "Outcome.h"
#include "files/FolderRow.h"
#include "link/CommandChannel.h"
#include "link/Transfer.h"
#include "session/TillOperations.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorral {

// What one command achieved on one till.
struct CTillOutcome
{
    COutcome Kind = COutcome::Ok;
    CExitCode Exit = CExitCode::Success;
    std::string Error;      // what the operator is told; empty on success
    std::int64_t Bytes = 0; // gzip bytes moved over the connection, as far as they got
    std::string Folder;     // pwd and ls: the till's current folder as it spells it, in UTF-8
    CFolderRows Entries;    // ls
    // ls in fleet mode: the entries as printed, kept out of memory instead of Entries.
    std::optional<CSpooledText> Listing;
    std::filesystem::path Written; // get: the local file
    // A command that changes the till was sent, or may have been: trying it again could do it twice.
    bool LineSent = false;

    bool Succeeded() const { return Kind == COutcome::Ok; }

    static CTillOutcome Failure(COutcome kind, CExitCode exit, std::string error)
    {
        CTillOutcome outcome;
        outcome.Kind = kind;
        outcome.Exit = exit;
        outcome.Error = std::move(error);
        return outcome;
    }
};

// One attempt at the command on one till.
struct CTillRun
{
    CTillAddress Till;
    CTillOutcome Outcome;
    int Attempt = 1; // counting from 1 in this run
    std::chrono::system_clock::time_point Start;
    std::chrono::milliseconds Elapsed{0};
};

struct CFleetOptions
{
    int Jobs = 16;
    // How long one attempt at a till may take, connection included; zero: no limit.
    std::chrono::milliseconds TimeLimit{0};
    std::chrono::milliseconds ReplyWait = DefaultReplyWait;
    std::chrono::milliseconds ConnectTimeout = DefaultConnectTimeout;
    // Once set, a connection still being opened is given up and no further till is begun. The job
    // heeds it itself.
    const CCancelToken* Cancel = nullptr;
    // Further attempts after a failure that IsRetried allows, the n-th after a pause of
    // RetryPause * 2^(n-1), at most MaxRetryPause.
    int Retries = 0;
    bool ChangesTill = false; // the command is mv, rm, rmdir or mkdir
    std::chrono::milliseconds RetryPause{1000};
    std::chrono::milliseconds MaxRetryPause{30000};
    // The memory every till's reply lines share; null: the process's budget. Time spent waiting for
    // room is the runner's, not the till's: it does not count against the time limit.
    CReplyBudget* ReplyBudget = nullptr;
    // Asked before each till is begun; a text keeps it from starting, as its not-started reason.
    std::function<std::optional<std::string>()> StopReason;
};

// The command itself, on a connection that is open. Runs on a worker thread: it must touch nothing
// that another till's run touches. Socket errors may pass out; the runner reports them.
using CTillJob = std::function<CTillOutcome(CCommandChannel& channel, const CTillAddress& till,
                                            const CProgress& progress)>;

// What the caller hears while the fleet runs; calls never overlap, whichever thread makes them.
struct CFleetEvents
{
    std::function<void(std::size_t till, std::int64_t done, std::int64_t total)> Progress;
    // Every attempt, the last one included, as it ends.
    std::function<void(std::size_t till, const CTillRun& run)> Attempted;
    // The till's last attempt, once it is the last.
    std::function<void(std::size_t till, const CTillRun& run)> Finished;
};

// "Failed to connect to till", as the window says it, with the socket layer's reason after it.
std::string ConnectFailureText(const std::string& reason);
// What a till that ran out of time is reported with.
std::string TimeLimitText(std::chrono::milliseconds limit);

// Connects to every till and runs the job there, at most options.Jobs tills at once. A till that
// exceeds the time limit (not counting its waits for reply memory) has its connection ended from
// outside, wherever it was blocked. A job holds its reply memory until it returns: what it keeps of
// a reply after that is its own to bound. Every
// failure stays with its own till: the result has each till's last attempt, in the order given;
// tills not begun after an interrupt or a stop reason are not-started, saying why.
std::vector<CTillRun> RunFleet(const std::vector<CTillAddress>& tills, const CFleetOptions& options,
                               const CTillJob& job, const CFleetEvents& events = {});

} // namespace quorral
