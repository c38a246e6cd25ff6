/*
 * Tests the sensor table singleton and the frame helpers on the RadarStoreTest fixture, whose
 * baseId starts at 0x300. The parameterised cases each feed one id to MarkReceived, then check
 * where baseId went and which sensors are marked. The fixed tests cover the lowest-sensor lookup,
 * clearing presence, sensor selection, the singleton's sizes, and copying, emptying and capping
 * frames.
 */
#include <gtest/gtest.h>

#include "tests/radar/radar_fixture.h"

namespace {

using TargetStoreTest = RadarStoreTest;

struct MarkCase {
    const char* name;
    std::uint32_t id;
    std::int32_t baseIdAfter;   // baseId starts at 0x300 in the fixture; 0x555 below shows "unchanged"
    int markedSensor;           // 0: nothing marked
};

// gtest calls this to name a case in its output, so a failing case shows its name instead of the
// struct's raw bytes.
void PrintTo(const MarkCase& c, std::ostream* os) { *os << c.name; }

class MarkReceivedTest : public RadarStoreTest, public ::testing::WithParamInterface<MarkCase> {};

TEST_P(MarkReceivedTest, MovesBaseIdAndMarksOnlyExactCycleStarts)
{
    const MarkCase& c = GetParam();
    SensorTable& table = SensorTable::instance();
    // A value no case can produce, so a case that must leave baseId alone is told apart from one
    // that moves it to 0x300.
    table.baseId = 0x555;
    table.MarkReceived(c.id);
    EXPECT_EQ(table.baseId.load(), c.baseIdAfter);
    // Every sensor is checked, not just the marked one: one id must set no other sensor's flag,
    // and the cases with 0 need every flag clear.
    for (int sensor = 1; sensor <= kSensorCount; ++sensor)
        EXPECT_EQ(table.isPresent(sensor), sensor == c.markedSensor) << "sensor " << sensor;
}

// Traced from the values: a middle hex digit of 1 to 9 moves baseId to the top digit's block
// (0x710 gives 0x700, 0x010 gives 0x000). Only 0x3 ids ending in 0 mark the sensor the middle
// digit names (0x330 marks 3, 0x335 nothing). A middle digit of 0 or A leaves baseId at 0x555.
INSTANTIATE_TEST_SUITE_P(Ids, MarkReceivedTest,
    ::testing::Values(
        MarkCase{"CycleStartOfSensor3", 0x330, 0x300, 3},
        MarkCase{"CycleStartOfSensor1", 0x310, 0x300, 1},
        MarkCase{"CycleStartOfSensor9", 0x390, 0x300, 9},
        MarkCase{"ObjectMessageMarksNothing", 0x335, 0x300, 0},
        MarkCase{"SensorDigitA", 0x3A0, 0x555, 0},
        MarkCase{"SensorDigit0", 0x300, 0x555, 0},
        MarkCase{"BlockZero", 0x010, 0x000, 0},
        MarkCase{"StrayBlock7", 0x710, 0x700, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TargetStoreTest, FirstPresentSensorIsTheLowestHeard)
{
    SensorTable& table = SensorTable::instance();
    // Gives 0 while nothing is heard, and each lower sensor heard later takes over from a higher
    // one.
    EXPECT_EQ(table.FirstPresentSensor(), 0);
    table.MarkReceived(0x390);
    EXPECT_EQ(table.FirstPresentSensor(), 9);
    table.MarkReceived(0x330);
    EXPECT_EQ(table.FirstPresentSensor(), 3);
    table.MarkReceived(0x310);
    EXPECT_EQ(table.FirstPresentSensor(), 1);
}

TEST_F(TargetStoreTest, ClearPresenceKeepsBaseIdAndFrames)
{
    SensorTable& table = SensorTable::instance();
    // The later id, 0x320, leaves baseId at 0x300, which ClearPresence must keep.
    table.MarkReceived(0x720);
    table.MarkReceived(0x320);
    // A record in a frame shows that clearing presence leaves the frames' contents alone.
    appendTarget(g_summaryFrames[1], TargetRecord{});
    table.ClearPresence();
    EXPECT_EQ(table.FirstPresentSensor(), 0);
    EXPECT_EQ(table.baseId.load(), 0x300);
    EXPECT_EQ(g_summaryFrames[1].targets.size(), 1u);
}

TEST_F(TargetStoreTest, SelectionSetsCurrentIdAndMenuState)
{
    SensorTable& table = SensorTable::instance();
    table.MarkReceived(0x350);
    // With baseId at 0x300, sensor 5 is expected to give currentId 0x350 and to check and enable
    // only its own menu item.
    selectSensor(5);
    EXPECT_EQ(g_selectedSensor.load(), 5);
    EXPECT_EQ(table.currentId.load(), 0x350);
    EXPECT_TRUE(isSensorItemChecked(5));
    EXPECT_TRUE(isSensorItemEnabled(5));
    EXPECT_FALSE(isSensorItemChecked(4));
    EXPECT_FALSE(isSensorItemEnabled(4));

    // Sensor 0 means none is selected, so currentId falls back to baseId itself.
    selectSensor(0);
    EXPECT_EQ(table.currentId.load(), table.baseId.load());
}

TEST_F(TargetStoreTest, SensorTableIsCreatedOnceWithItsFixedSizes)
{
    SensorTable& table = SensorTable::instance();
    EXPECT_EQ(&table, &SensorTable::instance());
    EXPECT_EQ(table.objectSlots, 8);
    EXPECT_EQ(table.sensorCount, 9);
}

TEST_F(TargetStoreTest, AppendEmptyCopyAndEmptyAll)
{
    SensorFrame source;
    for (std::uint32_t stamp : {1u, 2u, 3u})
        appendTarget(source, makeTarget(stamp));
    SensorFrame copy;
    for (std::uint32_t stamp : {9u, 8u, 7u, 6u, 5u})
        appendTarget(copy, makeTarget(stamp));

    // The five records already in `copy` are replaced, not added to, and the source keeps its
    // three.
    copyFrame(source, copy);
    EXPECT_EQ(stampsOf(copy), "[1,2,3]");
    EXPECT_EQ(stampsOf(source), "[1,2,3]");

    emptyFrame(source);
    EXPECT_TRUE(source.targets.empty());

    for (int sensor = 0; sensor < kSensorCount; ++sensor) {
        appendTarget(g_displayFrames[sensor], makeTarget(1));
        appendTarget(g_summaryFrames[sensor], makeTarget(1));
    }
    EmptyAllFrames();
    for (int sensor = 0; sensor < kSensorCount; ++sensor) {
        EXPECT_TRUE(g_displayFrames[sensor].targets.empty());
        EXPECT_TRUE(g_summaryFrames[sensor].targets.empty());
    }
}

TEST_F(TargetStoreTest, FrameNeverHoldsMoreThan256RecordsAndDropsTheOldest)
{
    SensorFrame frame;
    for (std::uint32_t stamp = 1; stamp <= 300; ++stamp)
        appendTarget(frame, makeTarget(stamp));
    ASSERT_EQ(frame.targets.size(), kMaxFrameRecords);
    // Of 300 records appended, 256 are kept, so the first 44 go and the oldest left has stamp 300
    // - 256 + 1 = 45.
    EXPECT_EQ(frame.targets.front().timeStamp, 45u);
    EXPECT_EQ(frame.targets.back().timeStamp, 300u);
}

} // namespace
