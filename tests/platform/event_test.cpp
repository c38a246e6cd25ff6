/*
 * Tests for Event check the two reset modes and the results of waitFor and waitForAny. An
 * automatic event is consumed by the one wait that sees it, while a manual event stays signaled
 * until reset. waitForAny reports the index of the event that ended the wait, taking the lowest
 * index first when several are set.
 */
#include "platform/event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace platform;

TEST(Event, AutomaticEventWakesOneWaiterAndResets)
{
    Event e(ResetMode::Automatic);
    e.set();
    e.set(); // a second set before the wait still wakes once
    EXPECT_TRUE(waitFor(e, 0).signaled());
    // The 10 ms timeout shows the event was cleared by the previous wait, not merely that it had
    // not been set.
    EXPECT_TRUE(waitFor(e, 10).timedOut());
}

TEST(Event, ManualEventStaysSetUntilReset)
{
    Event e(ResetMode::Manual, true);
    EXPECT_TRUE(waitFor(e, 0).signaled());
    EXPECT_TRUE(waitFor(e, 0).signaled());
    e.reset();
    EXPECT_TRUE(waitFor(e, 0).timedOut());
}

TEST(Event, WaitForAnyReportsWhichEventAndLowestIndexFirst)
{
    Event a(ResetMode::Automatic), b(ResetMode::Automatic);
    b.set();
    auto r = waitForAny({&a, &b}, 100);
    ASSERT_TRUE(r.signaled());
    EXPECT_EQ(r.index, 1u);
    a.set();
    b.set();
    // With both set, index 0 wins and is consumed, so the next wait finds only b.
    EXPECT_EQ(waitForAny({&a, &b}, 100).index, 0u);
    EXPECT_EQ(waitForAny({&a, &b}, 100).index, 1u);
}

TEST(Event, AutomaticEventSetOnceWakesExactlyOneOfTwoWaiters)
{
    constexpr int kHangGuardMs = 10000;
    Event e(ResetMode::Automatic), stop(ResetMode::Manual);
    std::atomic<int> woken{0};
    auto waiter = [&] {
        const auto r = waitForAny({&e, &stop}, kHangGuardMs);
        if (r.signaled() && r.index == 0)
            ++woken;
    };
    std::thread t1(waiter), t2(waiter);
    e.set();
    // Waiting for the first wake before setting stop keeps stop from ending both waits before
    // either has seen e.
    for (int waited = 0; woken == 0 && waited < kHangGuardMs; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stop.set(); // releases the waiter that did not get the event
    t1.join();
    t2.join();
    // Exactly one wake; two would mean a single set released both waiters.
    EXPECT_EQ(woken.load(), 1);
}

TEST(Event, WaitOnNoEventsFailsInsteadOfSleepingForEver)
{
    // An empty list with kWaitForever must return Failed rather than block.
    EXPECT_EQ(waitForAny({}, kWaitForever).kind, WaitResult::Kind::Failed);
}
