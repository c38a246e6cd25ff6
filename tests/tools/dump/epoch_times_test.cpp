#include "tools/dump/epoch_times.h"

#include <gtest/gtest.h>

namespace {

TEST(EpochTimes, StampsBeforeAndAfterTheClockReadingKeepTheirPlace)
{
    constexpr std::int64_t kOffset = 1'700'000'000'000'000;
    EpochTimes epoch(kOffset);
    // The clock read just after the 32-bit stamps wrapped, so stamps from before the wrap are large.
    const std::int64_t now = (std::int64_t{5} << 32) + 100;
    epoch.setNow(now);
    const struct {
        std::uint32_t stamp;
        std::int64_t expected;
    } cases[] = {
        {100, now},                          // the reading itself
        {0xFFFFFF9Cu, now - 200},            // 200 µs before it, across the wrap
        {1100, now + 1000},                  // 1 ms after it: stamped after the reading, or a fast replay
        {0x7FFFFFFFu + 100, now + 0x7FFFFFFF}, // as far ahead as is told apart
    };
    for (const auto& c : cases) {
        EpochTimes fresh(kOffset);
        fresh.setNow(now);
        EXPECT_EQ(fresh.of(c.stamp), c.expected + kOffset) << c.stamp;
    }
}

// A replay channel at full speed: its stamps run hours ahead of the clock, which hardly moves.
TEST(EpochTimes, StampsRunningHoursAheadNeverStepBackAcrossTheWrap)
{
    EpochTimes epoch(0);
    const std::int64_t now = std::int64_t{7} << 32;
    epoch.setNow(now);
    std::int64_t before = epoch.of(static_cast<std::uint32_t>(now));
    for (std::int64_t ahead = 0; ahead <= 2 * 3600 * 1'000'000LL; ahead += 1'999'999) {
        epoch.setNow(now + ahead / 1000); // the clock goes on, far slower than the stamps
        const std::int64_t placed = epoch.of(static_cast<std::uint32_t>(now + ahead));
        ASSERT_EQ(placed, now + ahead) << "stamp " << ahead << " us ahead";
        ASSERT_GE(placed, before);
        before = placed;
    }
    // After a silence longer than the wrap, the clock's reading places the next stamp again.
    const std::int64_t later = now + 3 * (std::int64_t{1} << 32);
    epoch.setNow(later);
    EXPECT_EQ(epoch.of(static_cast<std::uint32_t>(later - 50)), later - 50);
}

} // namespace
