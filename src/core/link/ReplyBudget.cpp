/*
 * Keeps the reply-memory budget that CReplyCharge objects grow and shrink, plus the wording of the
 * too-large error. All budget state sits under one mutex: the counted total, its peak, the one
 * charge allowed to grow and the queue behind it. Only bytes past FreeReplyBytes per charge are
 * counted, so growth within that allowance returns at once. Shrink and FinishGrowing wake every
 * waiter, and each waiter rechecks its own condition.
 */
#include "link/ReplyBudget.h"

#include "link/SocketError.h"

#include <algorithm>
#include <cstdio>

namespace quorral {

std::string MemorySizeText(std::uint64_t bytes)
{
    struct CUnit
    {
        std::uint64_t Size;
        const char* Name;
    };
    for (const CUnit unit : {CUnit{std::uint64_t{1} << 30, "GB"}, CUnit{std::uint64_t{1} << 20, "MB"},
                             CUnit{std::uint64_t{1} << 10, "KB"}}) {
        if (bytes >= unit.Size) {
            char text[48];
            std::snprintf(text, sizeof text, "%.1f",
                          static_cast<double>(bytes) / static_cast<double>(unit.Size));
            std::string number = text;
            // A whole result is trimmed: 1048576 bytes gives "1.0" and so "1 MB", 1610612736 gives
            // "1.5 GB", and 1000 falls through to "1000 bytes".
            if (number.size() > 2 && number.compare(number.size() - 2, 2, ".0") == 0) {
                number.resize(number.size() - 2);
            }
            return number + " " + unit.Name;
        }
    }
    return std::to_string(bytes) + " bytes";
}

std::string ReplyTooLargeText(std::uint64_t limit)
{
    return "The till sent a reply too large for the " + MemorySizeText(limit) +
           " of memory allowed for replies; the connection was closed.";
}

CReplyBudget::CReplyBudget(std::uint64_t limit) : FLimit(limit)
{}

std::uint64_t CReplyBudget::InUse() const
{
    const std::lock_guard<std::mutex> lock(FLock);
    return FUsed;
}

std::uint64_t CReplyBudget::Peak() const
{
    const std::lock_guard<std::mutex> lock(FLock);
    return FPeak;
}

std::uint64_t CReplyBudget::Counted(std::uint64_t held)
{
    // Example: a charge holding 307200 bytes counts 307200 - 262144 = 45056; one holding 262144 or
    // less counts 0.
    return held > FreeReplyBytes ? held - FreeReplyBytes : 0;
}

void CReplyBudget::Grow(CReplyCharge& charge, std::uint64_t bytes, const std::function<void()>& whileWaiting)
{
    std::unique_lock<std::mutex> lock(FLock);
    const std::uint64_t added = Counted(charge.FHeld + bytes) - Counted(charge.FHeld);
    if (added == 0) {
        charge.FHeld += bytes;
        return;
    }
    // Judged on this charge's own counted bytes, not on FUsed: such a line could never fit, so
    // waiting for others would never end.
    if (Counted(charge.FHeld + bytes) > FLimit) {
        throw CConnectionDropped(ReplyTooLargeText(FLimit));
    }
    // Waits in slices, calling back outside the lock; a callback that throws leaves the line.
    const auto waitUntil = [&](const auto& ready) {
        while (!ready()) {
            // Wakes on a notify or after 50 ms, so whileWaiting runs about every 50 ms while the
            // wait lasts.
            FChanged.wait_for(lock, std::chrono::milliseconds(50));
            if (ready()) {
                return;
            }
            lock.unlock();
            try {
                whileWaiting();
            } catch (...) {
                // Its connection is going away: what it holds is let go of without asking for more.
                lock.lock();
                FQueue.erase(std::remove(FQueue.begin(), FQueue.end(), &charge), FQueue.end());
                if (FGrowing == &charge) {
                    FGrowing = nullptr;
                }
                FChanged.notify_all();
                throw;
            }
            lock.lock();
        }
    };
    // The charge already growing keeps its turn across calls. Any other charge joins the back of
    // the queue and takes the turn once no one holds it and it is first in line.
    if (FGrowing != &charge) {
        FQueue.push_back(&charge);
        waitUntil([&] { return FGrowing == nullptr && FQueue.front() == &charge; });
        FQueue.pop_front();
        FGrowing = &charge;
    }
    // Only charges holding replies already read stand in the way; each lets go of them soon.
    waitUntil([&] { return FUsed + added <= FLimit; });
    FUsed += added;
    FPeak = std::max(FPeak, FUsed);
    charge.FHeld += bytes;
}

void CReplyBudget::Shrink(CReplyCharge& charge, std::uint64_t bytes)
{
    const std::lock_guard<std::mutex> lock(FLock);
    bytes = std::min(bytes, charge.FHeld);
    FUsed -= Counted(charge.FHeld) - Counted(charge.FHeld - bytes);
    charge.FHeld -= bytes;
    // Letting go of everything also ends the growing turn, so a charge released mid-line does not
    // block the queue.
    if (charge.FHeld == 0 && FGrowing == &charge) {
        FGrowing = nullptr;
    }
    FChanged.notify_all();
}

void CReplyBudget::FinishGrowing(CReplyCharge& charge)
{
    const std::lock_guard<std::mutex> lock(FLock);
    if (FGrowing == &charge) {
        FGrowing = nullptr;
        FChanged.notify_all();
    }
}

CReplyBudget& ProcessReplyBudget()
{
    // Function-local static: built on first use with DefaultReplyMemory, once even when threads
    // race.
    static CReplyBudget budget;
    return budget;
}

void CReplyCharge::SetBudget(CReplyBudget& budget)
{
    // Held bytes go back to the old budget before the charge moves.
    Release();
    FBudget = &budget;
}

std::chrono::milliseconds CReplyCharge::Grow(std::uint64_t bytes, const std::function<void()>& whileWaiting)
{
    const auto start = std::chrono::steady_clock::now();
    FBudget->Grow(*this, bytes, whileWaiting);
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

void CReplyCharge::FinishGrowing()
{
    FBudget->FinishGrowing(*this);
}

void CReplyCharge::Shrink(std::uint64_t bytes)
{
    // A zero shrink takes no lock and wakes no one.
    if (bytes > 0) {
        FBudget->Shrink(*this, bytes);
    }
}

} // namespace quorral
