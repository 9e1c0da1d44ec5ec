#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace quorral::test {

// One step of a test's order, taken by one thread and awaited by another: "the wait ran out", "the
// line is sent". Order comes from the step itself, never from how long the other side sleeps. The
// wait is bounded so that a step that never comes fails the test instead of hanging it.
class CLatch
{
public:
    void Release()
    {
        {
            const std::lock_guard<std::mutex> lock(FLock);
            FReleased = true;
        }
        FWake.notify_all();
    }

    // True once released; a failure of the test when the limit passes first.
    bool Wait(std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        std::unique_lock<std::mutex> lock(FLock);
        if (!FWake.wait_for(lock, limit, [this] { return FReleased; })) {
            ADD_FAILURE() << "a step of the test never came";
            return false;
        }
        return true;
    }

private:
    std::mutex FLock;
    std::condition_variable FWake;
    bool FReleased = false;
};

} // namespace quorral::test
