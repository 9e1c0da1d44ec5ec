#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace quorral {

// The memory all the reply lines of a process may hold at once, with what reading them costs.
inline constexpr std::uint64_t DefaultReplyMemory = std::uint64_t{1536} << 20; // 1.5 GB
// What each connection holds without asking: small replies never wait for one another.
inline constexpr std::uint64_t FreeReplyBytes = 256 * 1024;

// "The till sent a reply too large for the 1.5 GB of memory allowed for replies; ..."
std::string ReplyTooLargeText(std::uint64_t limit);
// A size as the operator reads it: "1.5 GB", "600 MB", "64 KB" (powers of 1024).
std::string MemorySizeText(std::uint64_t bytes);

class CReplyCharge;

// The memory budget shared by every connection of a process that reads replies. Each connection
// has a charge: the bytes of its reply lines as they arrive, and then what reading a line costs,
// are charged before that memory is taken; the charge is released as the connection lets go of
// them. The first FreeReplyBytes of each charge are its own and are not counted.
//
// Charges beyond those never deadlock: one charge at a time may grow (the one receiving a large
// line); the others line up, first come first served, holding only replies already read, which
// their connections release without asking for more. The growing one waits only for those. A
// charge that alone would exceed the limit fails at once.
class CReplyBudget
{
public:
    explicit CReplyBudget(std::uint64_t limit = DefaultReplyMemory);
    CReplyBudget(const CReplyBudget&) = delete;
    CReplyBudget& operator=(const CReplyBudget&) = delete;

    std::uint64_t Limit() const { return FLimit; }
    // What is counted now, and the most that ever was.
    std::uint64_t InUse() const;
    std::uint64_t Peak() const;

private:
    friend class CReplyCharge;

    void Grow(CReplyCharge& charge, std::uint64_t bytes, const std::function<void()>& whileWaiting);
    void Shrink(CReplyCharge& charge, std::uint64_t bytes);
    void FinishGrowing(CReplyCharge& charge);
    static std::uint64_t Counted(std::uint64_t held);

    const std::uint64_t FLimit;
    mutable std::mutex FLock;
    std::condition_variable FChanged;
    std::uint64_t FUsed = 0;
    std::uint64_t FPeak = 0;
    CReplyCharge* FGrowing = nullptr;
    std::deque<CReplyCharge*> FQueue; // lined up to grow, first come first served
};

// The budget process-wide: the window's one connection, and every client not given another.
CReplyBudget& ProcessReplyBudget();

// One connection's part of a budget. Not thread-safe itself: its connection's thread uses it.
class CReplyCharge
{
public:
    explicit CReplyCharge(CReplyBudget& budget) : FBudget(&budget) {}
    ~CReplyCharge() { Release(); }
    CReplyCharge(const CReplyCharge&) = delete;
    CReplyCharge& operator=(const CReplyCharge&) = delete;

    // Moves the charge, with nothing held, to another budget.
    void SetBudget(CReplyBudget& budget);
    CReplyBudget& Budget() const { return *FBudget; }

    // Adds `bytes`, waiting for room while other connections hold it; `whileWaiting` is called at
    // least every 50 ms meanwhile and may throw to stop the wait. Throws CConnectionDropped with
    // ReplyTooLargeText when this charge alone would exceed the limit; the charge is unchanged then.
    // Returns how long it waited.
    std::chrono::milliseconds Grow(std::uint64_t bytes, const std::function<void()>& whileWaiting);
    // The reply being received is whole and charged with its reading: another charge may grow.
    void FinishGrowing();
    void Shrink(std::uint64_t bytes);
    void Release() { Shrink(FHeld); }
    std::uint64_t Held() const { return FHeld; }

private:
    friend class CReplyBudget;

    CReplyBudget* FBudget;
    std::uint64_t FHeld = 0;
};

} // namespace quorral
