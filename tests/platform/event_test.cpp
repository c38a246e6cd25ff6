#include "platform/event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace platform;

TEST(Event, AutomaticEventWakesOneWaiterAndResets)
{
    Event e(ResetMode::Automatic);
    e.set();
    e.set(); // a second set before the wait still wakes once
    EXPECT_TRUE(waitFor(e, 0).signaled());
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
    EXPECT_EQ(waitForAny({&a, &b}, 100).index, 0u);
    EXPECT_EQ(waitForAny({&a, &b}, 100).index, 1u);
}

TEST(Event, AutomaticEventSetOnceWakesExactlyOneOfTwoWaiters)
{
    Event e(ResetMode::Automatic);
    std::atomic<int> woken{0};
    auto waiter = [&] {
        if (waitFor(e, 300).signaled())
            ++woken;
    };
    std::thread t1(waiter), t2(waiter);
    e.set();
    t1.join();
    t2.join();
    EXPECT_EQ(woken.load(), 1);
}
