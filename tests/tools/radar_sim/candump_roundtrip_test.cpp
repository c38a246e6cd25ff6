// What the simulator logs reads back through kelvanore-decode's line parser.

#include "canlog/candump_line.h"
#include "tools/radar_sim/candump_log.h"
#include "tools/radar_sim/sensor.h"

#include <gtest/gtest.h>

using namespace radar_sim;

namespace {

TEST(CandumpRoundTrip, LoggedCyclesParseBackToTheSameRecords)
{
    // Every frame of one sensor cycle must parse back as a standard data frame, with the time
    // text, interface, ID and all 8 data bytes unchanged.
    SimulatedSensor sensor(6, 11, 8, 0.05, Scaling::Scaled);
    for (const SimFrame& frame : sensor.nextCycle()) {
        const std::string line = formatCandumpLine(1700000000123456, "vcan0", frame);
        const CandumpLine parsed = parseCandumpLine(line);
        ASSERT_EQ(parsed.kind, CandumpLineKind::StandardDataFrame) << line << ": " << parsed.error;
        EXPECT_EQ(parsed.time, "1700000000.123456");
        EXPECT_EQ(parsed.interface, "vcan0");
        EXPECT_EQ(parsed.record.id, frame.id);
        EXPECT_EQ(parsed.record.dataLength, 8);
        EXPECT_TRUE(std::equal(frame.data.begin(), frame.data.end(), parsed.record.data)) << line;
    }
}

TEST(CandumpRoundTrip, StrayKindsAreWellFormedButNoRecords)
{
    SimFrame extended;
    extended.id = 0x18FF0310;
    extended.extended = true;
    extended.length = 8;
    SimFrame remote;
    remote.id = 0x310;
    remote.remote = true;
    // Extended and remote frames format to lines that the parser accepts but classes as
    // NotARecord.
    for (const SimFrame& frame : {extended, remote}) {
        const std::string line = formatCandumpLine(0, "can0", frame);
        EXPECT_EQ(parseCandumpLine(line).kind, CandumpLineKind::NotARecord) << line;
    }
    // A frame from bestCtReport(50), by contrast, parses as a standard data frame.
    EXPECT_EQ(parseCandumpLine(formatCandumpLine(0, "can0", bestCtReport(50))).kind, CandumpLineKind::StandardDataFrame);
}

} // namespace
