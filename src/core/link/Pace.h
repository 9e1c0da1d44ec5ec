#pragma once

#include <chrono>
#include <cstdint>

namespace quorral {

// The slowest pace a transfer may keep: this many bytes within every window (the stall limit).
// A peer that trickles a byte every few seconds never stalls, yet would hold a transfer for days.
inline constexpr std::uint64_t DefaultMinimumBytesPerWindow = 32 * 1024;

// Judges a transfer window by window, like a stall but for a peer that is merely too slow: a
// window that moved fewer than the minimum bytes, or fewer than all that was still to come when it
// began, gives the transfer up.
class CPaceGuard
{
public:
    using Clock = std::chrono::steady_clock;

    // `total`: the bytes the whole transfer moves.
    CPaceGuard(std::chrono::milliseconds window, std::uint64_t minimumBytes, std::uint64_t total);

    // Counts `moved` more bytes (0 to judge a window in which nothing arrived). False when a window
    // has ended that moved too little; the next window starts then.
    bool Keep(std::uint64_t moved);
    // How long a wait may last before the current window must be judged.
    std::chrono::milliseconds UntilJudged() const;

private:
    std::chrono::milliseconds FWindow;
    std::uint64_t FMinimum;
    Clock::time_point FStart;
    std::uint64_t FMoved = 0;
    std::uint64_t FRemaining;
    std::uint64_t FRemainingAtStart;
};

} // namespace quorral
