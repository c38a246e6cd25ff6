// The traffic pane's figures: frames per second from the reader's count, loss summed over every
// stage and over restarts of the CAN side, the first loss reported once, the close's summary.
#include <gtest/gtest.h>

#include "test_tool/app/traffic_status.h"

namespace {

TEST(TrafficStatusTest, RateComesFromStoredFramesAndLossFromEveryStage)
{
    TrafficStatus status;
    EXPECT_EQ(status.paneText(), "Frames/s: 0  Lost: 0");
    EXPECT_FALSE(status.sample({1440, 0, 0, 0}, 1.0));
    EXPECT_EQ(status.paneText(), "Frames/s: 1440  Lost: 0");
    EXPECT_FALSE(status.sample({1440 + 4500, 0, 0, 0}, 0.5));
    EXPECT_EQ(status.paneText(), "Frames/s: 9000  Lost: 0");

    struct Case {
        TrafficCounters counters;
        std::uint64_t lost;
    };
    const Case cases[] = {{{6000, 3, 0, 0}, 3}, {{6000, 3, 5, 0}, 8}, {{6000, 3, 5, 7}, 15}};
    for (const Case& c : cases) {
        status.sample(c.counters, 1.0);
        EXPECT_EQ(status.totals().lost(), c.lost);
    }
    EXPECT_EQ(status.paneText(), "Frames/s: 0  Lost: 15"); // nothing stored in the last second
}

TEST(TrafficStatusTest, TheFirstLossIsReportedOnceWithItsStages)
{
    TrafficStatus status;
    EXPECT_FALSE(status.sample({100, 0, 0, 0}, 1.0));
    EXPECT_TRUE(status.sample({200, 2, 0, 1}, 1.0));
    EXPECT_EQ(status.firstLossLine(), "[Warning] CAN frames lost: 3 (channel FIFO 2, bus 0, reader 1).");
    EXPECT_FALSE(status.sample({300, 9, 4, 1}, 1.0)); // more loss, no second report
}

TEST(TrafficStatusTest, EndedAcquisitionsStayInTheTotalsAndTheSummary)
{
    TrafficStatus status;
    status.sample({500, 0, 0, 0}, 1.0);
    status.acquisitionEnded({700, 0, 0, 2}); // the reader's last counters, after the last sample
    EXPECT_EQ(status.paneText(), "Frames/s: 0  Lost: 2");

    // The restarted reader counts from zero again; the loss of the ended one is reported at the
    // first sample after it.
    EXPECT_TRUE(status.sample({100, 1, 0, 0}, 1.0));
    EXPECT_EQ(status.totals().framesStored, 800u);
    EXPECT_EQ(status.paneText(), "Frames/s: 100  Lost: 3");
    EXPECT_EQ(status.summaryLine(), "CAN traffic: 800 frames stored, 3 lost (channel FIFO 1, bus 0, reader 2).");
}

} // namespace
