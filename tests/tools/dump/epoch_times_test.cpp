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
    for (const auto& c : cases)
        EXPECT_EQ(epoch.of(c.stamp), c.expected + kOffset) << c.stamp;
}

} // namespace
