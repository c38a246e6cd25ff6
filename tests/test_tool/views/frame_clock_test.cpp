// The windows' refresh clock: however often a window is marked between two ticks it refreshes
// once; a window that goes is forgotten; marks made during a tick wait for the next one.
#include <gtest/gtest.h>

#include <functional>

#include "test_tool/views/frame_clock.h"

namespace {

struct CountingClient : FrameClient {
    int refreshes = 0;
    std::function<void()> during;
    ~CountingClient() override { FrameClock::instance().cancel(*this); }
    void refreshNow() override
    {
        ++refreshes;
        if (during)
            during();
    }
};

TEST(FrameClockTest, ManyMarksBetweenTicksGiveOneRefreshAndAnUnmarkedClientNone)
{
    FrameClock& clock = FrameClock::instance();
    CountingClient busy;
    CountingClient quiet;
    for (int i = 0; i < 100; ++i)
        clock.mark(busy);
    EXPECT_TRUE(clock.isMarked(busy));
    clock.tickNow();
    EXPECT_EQ(busy.refreshes, 1);
    EXPECT_EQ(quiet.refreshes, 0);
    EXPECT_FALSE(clock.isMarked(busy));
    clock.tickNow();
    EXPECT_EQ(busy.refreshes, 1); // nothing new: no refresh
}

TEST(FrameClockTest, AClientThatGoesIsForgottenEvenInTheMiddleOfATick)
{
    FrameClock& clock = FrameClock::instance();
    auto goes = std::make_unique<CountingClient>();
    CountingClient first;
    first.during = [&goes] { goes.reset(); };
    clock.mark(first);
    clock.mark(*goes);
    clock.tickNow(); // `goes` is deleted by the first client's refresh, before its own turn
    EXPECT_EQ(first.refreshes, 1);
    EXPECT_EQ(goes, nullptr);

    CountingClient marked;
    {
        CountingClient gone;
        clock.mark(gone);
        clock.mark(marked);
    }
    clock.tickNow();
    EXPECT_EQ(marked.refreshes, 1);
}

TEST(FrameClockTest, AMarkMadeDuringATickIsServedAtTheNext)
{
    FrameClock& clock = FrameClock::instance();
    CountingClient again;
    again.during = [&] {
        if (again.refreshes == 1)
            clock.mark(again);
    };
    clock.mark(again);
    clock.tickNow();
    EXPECT_EQ(again.refreshes, 1);
    EXPECT_TRUE(clock.isMarked(again));
    clock.tickNow();
    EXPECT_EQ(again.refreshes, 2);
}

} // namespace
