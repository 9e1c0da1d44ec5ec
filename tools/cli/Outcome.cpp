/*
 * Maps each outcome to its fixed word and back through one table, and sorts outcomes for
 * --max-fail and --retries.
 */
#include "Outcome.h"

#include <array>
#include <utility>

namespace quorral {
namespace {

constexpr std::array<std::pair<COutcome, std::string_view>, 11> Words = {{
    {COutcome::Ok, "ok"},
    {COutcome::Refused, "refused"},
    {COutcome::Unreachable, "unreachable"},
    {COutcome::Timeout, "timeout"},
    {COutcome::Dropped, "dropped"},
    {COutcome::LocalError, "local-error"},
    {COutcome::Interrupted, "interrupted"},
    {COutcome::NotStarted, "not-started"},
    {COutcome::Differs, "differs"},
    {COutcome::Skipped, "skipped"},
    {COutcome::VerifyFailed, "verify-failed"},
}};

} // namespace

std::string_view OutcomeWord(COutcome outcome)
{
    for (const auto& [value, word] : Words) {
        if (value == outcome) {
            return word;
        }
    }
    // Empty for a value that has no entry in the table.
    return {};
}

std::optional<COutcome> OutcomeFromWord(std::string_view word)
{
    for (const auto& [value, name] : Words) {
        if (name == word) {
            return value;
        }
    }
    return std::nullopt;
}

bool CountsAsFailure(COutcome outcome)
{
    // Ok, Interrupted, NotStarted, Differs and Skipped fall to the default and never count.
    switch (outcome) {
    case COutcome::Refused:
    case COutcome::Unreachable:
    case COutcome::Timeout:
    case COutcome::Dropped:
    case COutcome::LocalError:
    case COutcome::VerifyFailed:
        return true;
    default:
        return false;
    }
}

bool IsRetried(COutcome outcome, bool changesTill, bool lineSent)
{
    // Unreachable means no connection was opened, so no line can have gone out, and Refused is
    // never retried.
    switch (outcome) {
    case COutcome::Unreachable:
        return true;
    case COutcome::Timeout:
    case COutcome::Dropped:
    case COutcome::VerifyFailed:
        // For example, a Timeout of rm after its line went out gives false, while the same Timeout
        // before sending, or of a command that changes nothing, gives true.
        return !changesTill || !lineSent;
    default:
        return false;
    }
}

} // namespace quorral
