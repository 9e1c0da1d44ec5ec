/*
 * Counts the bytes moved in each window. Once a window has run out, the next call compares that
 * count with the smaller of the minimum and what was still to come when the window began, then
 * opens a fresh window.
 */
#include "link/Pace.h"

#include <algorithm>

namespace quorral {

CPaceGuard::CPaceGuard(std::chrono::milliseconds window, std::uint64_t minimumBytes, std::uint64_t total)
    : FWindow(window), FMinimum(minimumBytes), FStart(Clock::now()), FRemaining(total),
      FRemainingAtStart(total)
{}

bool CPaceGuard::Keep(std::uint64_t moved)
{
    FMoved += moved;
    FRemaining -= std::min(moved, FRemaining);
    const Clock::time_point now = Clock::now();
    if (now - FStart < FWindow) {
        return true;
    }
    // Example: minimum 32768 with 1000 bytes left at the window's start; moving those 1000 is
    // enough.
    const bool enough = FMoved >= std::min(FMinimum, FRemainingAtStart);
    FStart = now;
    FMoved = 0;
    FRemainingAtStart = FRemaining;
    return enough;
}

std::chrono::milliseconds CPaceGuard::UntilJudged() const
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(FWindow - (Clock::now() - FStart));
    return std::max(left, std::chrono::milliseconds(0));
}

} // namespace quorral
