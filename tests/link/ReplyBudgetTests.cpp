#include "Latch.h"
#include "link/ReplyBudget.h"
#include "link/SocketError.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quorral {
namespace {

using test::CLatch;

constexpr std::uint64_t MiB = std::uint64_t{1} << 20;

// Grows `charge` on a thread of its own; `waiting` is released once it has to wait.
std::thread GrowLater(CReplyCharge& charge, std::uint64_t bytes, CLatch& waiting, std::vector<char>& order,
                      std::mutex& orderLock, char name)
{
    return std::thread([&charge, bytes, &waiting, &order, &orderLock, name] {
        bool told = false;
        charge.Grow(bytes, [&] {
            if (!told) {
                told = true;
                waiting.Release();
            }
        });
        const std::lock_guard<std::mutex> lock(orderLock);
        order.push_back(name);
    });
}

TEST(ReplyBudget, EachChargeHasAFreePartAndNoneMayExceedTheLimitAlone)
{
    CReplyBudget budget(MiB);
    CReplyCharge charge(budget);
    charge.Grow(FreeReplyBytes, [] {});
    EXPECT_EQ(budget.InUse(), 0u) << "small replies never count";
    charge.Grow(100, [] {});
    EXPECT_EQ(budget.InUse(), 100u);
    try {
        charge.Grow(MiB, [] {});
        FAIL() << "no error";
    } catch (const CConnectionDropped& error) {
        EXPECT_STREQ(error.what(),
                     "The till sent a reply too large for the 1 MB of memory allowed for replies; "
                     "the connection was closed.");
    }
    EXPECT_EQ(charge.Held(), FreeReplyBytes + 100) << "a refused charge changes nothing";
    charge.Release();
    EXPECT_EQ(budget.InUse(), 0u);
    EXPECT_EQ(budget.Peak(), 100u);
}

// While one charge grows, the others line up in the order they came, and each waits until the one
// before it has its reply whole.
TEST(ReplyBudget, OneChargeGrowsAtATimeFirstComeFirstServed)
{
    CReplyBudget budget(16 * MiB);
    CReplyCharge first(budget);
    CReplyCharge second(budget);
    CReplyCharge third(budget);
    first.Grow(2 * MiB, [] {});
    std::vector<char> order;
    std::mutex orderLock;
    CLatch secondWaits;
    CLatch thirdWaits;
    std::thread secondThread = GrowLater(second, 2 * MiB, secondWaits, order, orderLock, '2');
    secondWaits.Wait();
    std::thread thirdThread = GrowLater(third, 2 * MiB, thirdWaits, order, orderLock, '3');
    thirdWaits.Wait();
    first.Grow(MiB, [] {}); // the growing charge goes on growing
    first.FinishGrowing();
    secondThread.join();
    {
        const std::lock_guard<std::mutex> lock(orderLock);
        EXPECT_EQ(std::string(order.begin(), order.end()), "2") << "the third waits for the second";
    }
    second.FinishGrowing();
    thirdThread.join();
    EXPECT_EQ(std::string(order.begin(), order.end()), "23");
    EXPECT_LE(budget.Peak(), budget.Limit());
}

// The growing charge waits for replies already read to be let go of, and the budget is never
// exceeded.
TEST(ReplyBudget, GrowingChargeWaitsForRoomThatFinishedRepliesHold)
{
    CReplyBudget budget(4 * MiB);
    CReplyCharge done(budget);
    done.Grow(3 * MiB, [] {});
    done.FinishGrowing();
    CReplyCharge next(budget);
    std::vector<char> order;
    std::mutex orderLock;
    CLatch waits;
    std::thread growing = GrowLater(next, 2 * MiB, waits, order, orderLock, 'n');
    waits.Wait();
    EXPECT_EQ(next.Held(), 0u);
    done.Release();
    growing.join();
    EXPECT_EQ(next.Held(), 2 * MiB);
    EXPECT_LE(budget.Peak(), budget.Limit());
}

// A wait stopped from its callback (an interrupt, a closed connection) leaves the line: whoever came
// after it is served.
TEST(ReplyBudget, StoppedWaitLeavesTheLine)
{
    CReplyBudget budget(16 * MiB);
    CReplyCharge first(budget);
    CReplyCharge stopped(budget);
    CReplyCharge last(budget);
    first.Grow(2 * MiB, [] {});
    CLatch stoppedWaits;
    std::thread stopping([&] {
        EXPECT_THROW(stopped.Grow(2 * MiB,
                                  [&] {
                                      stoppedWaits.Release();
                                      throw std::runtime_error("stopped");
                                  }),
                     std::runtime_error);
    });
    stoppedWaits.Wait();
    stopping.join();
    std::vector<char> order;
    std::mutex orderLock;
    CLatch lastWaits;
    std::thread lastThread = GrowLater(last, 2 * MiB, lastWaits, order, orderLock, 'l');
    lastWaits.Wait();
    first.FinishGrowing();
    lastThread.join();
    EXPECT_EQ(last.Held(), 2 * MiB);
    EXPECT_EQ(stopped.Held(), 0u);
}

TEST(ReplyBudget, SizesAsTheOperatorReadsThem)
{
    const std::pair<std::uint64_t, const char*> cases[] = {
        {std::uint64_t{1536} << 20, "1.5 GB"},
        {std::uint64_t{2} << 30, "2 GB"},
        {600 * MiB, "600 MB"},
        {64 * 1024, "64 KB"},
        {1000, "1000 bytes"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(MemorySizeText(bytes), text);
    }
}

} // namespace
} // namespace quorral
