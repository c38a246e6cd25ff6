// The simulator's replay options and the timing of a replay, without a bus.

#include "tools/radar_sim/replay_schedule.h"
#include "tools/radar_sim/sim_options.h"

#include <gtest/gtest.h>

using namespace radar_sim;
using namespace std::chrono_literals;

namespace {

TEST(ReplayOptions, ReplaySpeedAndLoopAreTaken)
{
    // Options are given in the separate-value form here; the second parse uses the = form.
    ParseOutcome outcome = parseOptions({"--replay", "bench.log", "--speed", "0.5", "--loop", "--bus", "b", "--log",
                                         "out.log", "--duration", "3", "--quiet"});
    ASSERT_EQ(outcome.kind, ParseOutcome::Kind::Run) << outcome.message;
    EXPECT_EQ(outcome.options.replayFile, "bench.log");
    EXPECT_EQ(outcome.options.replaySpeed, 0.5);
    EXPECT_FALSE(outcome.options.replayAtFullRate);
    EXPECT_TRUE(outcome.options.replayLoop);

    // --speed=max sets replayAtFullRate, and --loop stays off when it is not given.
    outcome = parseOptions({"--replay=-", "--speed=max"});
    ASSERT_EQ(outcome.kind, ParseOutcome::Kind::Run) << outcome.message;
    EXPECT_EQ(outcome.options.replayFile, "-");
    EXPECT_TRUE(outcome.options.replayAtFullRate);
    EXPECT_FALSE(outcome.options.replayLoop);
    EXPECT_NE(usageText().find("--replay FILE"), std::string::npos);
}

TEST(ReplayOptions, WhatCannotGoWithAReplayIsAnErrorThatNamesIt)
{
    const struct {
        std::vector<std::string> args;
        const char* said;
    } cases[] = {
        {{"--replay", "a.log", "--speed", "0.09"}, "--speed"},
        {{"--replay", "a.log", "--speed", "101"}, "--speed"},
        {{"--replay", "a.log", "--speed", "fast"}, "--speed"},
        {{"--replay", "a.log", "--speed", "nan"}, "--speed"},
        {{"--replay", ""}, "--replay"},
        {{"--speed", "2"}, "--speed needs --replay FILE"},
        {{"--loop"}, "--loop needs --replay FILE"},
        {{"--replay", "a.log", "--sensors", "1"}, "--sensors cannot go with it"},
        {{"--replay", "a.log", "--count", "5"}, "--count cannot go with it"},
        {{"--replay", "a.log", "--rate", "max"}, "--rate cannot go with it"},
        {{"--replay", "-", "--loop"}, "standard input cannot be read twice"},
        {{"--replay", "a.log", "--loop=1"}, "--loop takes no value"},
    };
    // Each case must be an error whose message names the option at fault.
    for (const auto& c : cases) {
        const ParseOutcome outcome = parseOptions(c.args);
        EXPECT_EQ(outcome.kind, ParseOutcome::Kind::Error) << c.said;
        EXPECT_NE(outcome.message.find(c.said), std::string::npos) << outcome.message;
    }
}

TEST(ReplaySchedule, DueTimesComeFromTheStartSoNothingDrifts)
{
    // 1/3 ms gaps at speed 3: each due time is exact from the start, not a sum of rounded waits.
    ReplaySchedule schedule(3.0, false);
    // The first stamp is due at once. The 30000 gaps of 333 µs sum to 9,990,000 µs, which at speed
    // 3 is 3,330,000 µs, exactly 3.33 s with no rounding drift.
    EXPECT_EQ(schedule.dueOf(1700000000000000), 0ns);
    std::chrono::nanoseconds due{};
    for (int i = 1; i <= 30000; ++i)
        due = schedule.dueOf(1700000000000000 + i * 333);
    EXPECT_EQ(due, 3330000000ns);
}

// As a replay channel plays them: a stamp that goes back is sent at once, and the frames after it
// wait only for the time beyond the latest stamp (100.0, 50.0, 100.1 take 0.1 s, not 50 s).
TEST(ReplaySchedule, TimeGoingBackwardsIsNoWaitAndIsCounted)
{
    ReplaySchedule schedule(1.0, false);
    // Tracing the calls: 100.0 s is due at 0. 50.0 s goes back, so it is sent at once and counted.
    // 100.1 s is 0.1 s beyond the latest stamp, so it is due at 100 ms. 100.0 s again goes back,
    // so it is counted and stays at 100 ms. 100.1005 s is 500 µs beyond 100.1 s, so it is due at
    // 100.5 ms.
    EXPECT_EQ(schedule.dueOf(100'000'000), 0ns);
    EXPECT_EQ(schedule.dueOf(50'000'000), 0ns);
    EXPECT_EQ(schedule.dueOf(100'100'000), 100ms);
    EXPECT_EQ(schedule.dueOf(100'000'000), 100ms); // a second log put after the first
    EXPECT_EQ(schedule.dueOf(100'100'500), 100'500us);
    EXPECT_EQ(schedule.backwardSteps(), 2u);
}

TEST(ReplaySchedule, ALoopStartsRightAfterTheLastFrameAndMaxSpeedNeverWaits)
{
    ReplaySchedule schedule(2.0, false);
    schedule.dueOf(100);
    // At speed 2, the 4000 µs gap takes 2 ms. After startRound, the first frame comes right after
    // the last one, at 2 ms, and the next gap of 2000 µs adds 1 ms, giving 3 ms.
    EXPECT_EQ(schedule.dueOf(4100), 2ms);
    schedule.startRound();
    EXPECT_EQ(schedule.dueOf(100), 2ms);
    EXPECT_EQ(schedule.dueOf(2100), 3ms);

    ReplaySchedule fullRate(1.0, true);
    fullRate.dueOf(0);
    // At full rate, even a stamp one hour later is due at once.
    EXPECT_EQ(fullRate.dueOf(3600000000), 0ns);
}

TEST(ReplaySchedule, AbsurdTimeStampsStayWithinTheClock)
{
    // Starting at the lowest int64 stamp and then jumping to the highest, at speed 0.1, must still
    // give a due time above 0 and at most 1e18 ns.
    ReplaySchedule schedule(0.1, false);
    schedule.dueOf(std::numeric_limits<std::int64_t>::min());
    const auto due = schedule.dueOf(std::numeric_limits<std::int64_t>::max());
    EXPECT_GT(due, 0ns);
    EXPECT_LE(due.count(), 1000000000000000000);
}

} // namespace
