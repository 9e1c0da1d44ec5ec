#pragma once

#include <optional>
#include <string_view>

namespace quorral {

// How one till's attempt at a command ended: the words of --json, of the report and of docs/FLEET.md,
// whose table also gives the exit status each maps to.
enum class COutcome {
    Ok,
    Refused,      // the till answered with its failure text, or with a reply of the wrong kind
    Unreachable,  // no connection could be opened
    Timeout,      // no answer, bytes that stopped moving, or the time limit
    Dropped,      // the connection was lost during the command
    LocalError,   // a local file or folder, or a name that cannot be sent
    Interrupted,  // Ctrl+C or SIGTERM stopped it under way
    NotStarted,   // never begun: a stage rule or an interrupt stopped the run first
    Differs,      // diff: the till's folder is not what the local one holds
    Skipped,      // nothing to do on this till
    VerifyFailed, // what the till holds after the command is not what was sent
};

std::string_view OutcomeWord(COutcome outcome);
// Nothing for a word that names no outcome.
std::optional<COutcome> OutcomeFromWord(std::string_view word);

// Whether a failed attempt counts towards --max-fail once its retries are spent.
bool CountsAsFailure(COutcome outcome);

// Whether --retries tries again after this outcome. A command that changes the till (mv, rm, rmdir,
// mkdir) is tried again only when its line never went out: once it did, the till may have done it
// already, and a second attempt would report its refusal instead of the first one's success.
bool IsRetried(COutcome outcome, bool changesTill, bool lineSent);

} // namespace quorral
