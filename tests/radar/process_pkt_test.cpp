/*
 * Drives ProcessPkt with batches of CAN records and checks, through RecordingDisplays, which
 * receivers are told of each cycle, in what order, and what g_displayFrames and g_summaryFrames
 * hold afterwards. Each record's time stamp tags it, so frame contents compare as strings like
 * "[1,2]". Tests built on RadarStoreTest get the store reset before and after; most call
 * selectAndSettle first so the first record skips the selection step. Passing stats as the
 * observer lets a test read the counts of skipped records.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/radar/radar_fixture.h"

namespace {

using Events = std::vector<std::string>;

// Builds a run of identical events, used for the burst of "children" notices the selection step
// sends.
Events repeat(const std::string& event, int times)
{
    return Events(static_cast<std::size_t>(times), event);
}

// Joins event lists in order, so an expected sequence reads as its phases.
Events concat(std::initializer_list<Events> parts)
{
    Events all;
    for (const Events& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

using ProcessPktTest = RadarStoreTest;

// Sensor 1 selected; 0x310, 0x311, 0x310. Which receivers hear of the cycle depends on what is open
// and registered; the frames are emptied and refilled either way.
struct CycleCase {
    const char* name;
    bool summaryOpen;
    bool detectionOpen;
    bool registered;
    // What every send returns; the sequence expected is the same whether sends succeed or give up.
    bool deliver;
    Events expected;
};

// Lets gtest print a failing case by its name.
void PrintTo(const CycleCase& c, std::ostream* os) { *os << c.name; }

class CycleStartTest : public RadarStoreTest, public ::testing::WithParamInterface<CycleCase> {};

TEST_P(CycleStartTest, NotifiesRadarViewThenSummaryThenDetectionAndStartsTheNewCycle)
{
    const CycleCase& c = GetParam();
    selectAndSettle(1);
    RecordingDisplays displays;
    displays.summaryOpen = c.summaryOpen;
    displays.detectionOpen = c.detectionOpen;
    displays.registered = c.registered;
    displays.deliver = c.deliver;

    // At each 0x310 the decoder notifies with the frames as they stand, then starts the new cycle
    // with that record: the first notices see empty frames, the second see stamps 1 and 2.
    process(recordsFor({0x310, 0x311, 0x310}), displays);

    EXPECT_EQ(displays.events, c.expected);
    // Whatever was notified, both frames end holding only stamp 3, the record that opened the
    // newest cycle.
    EXPECT_EQ(stampsOf(g_displayFrames[0]), "[3]");
    EXPECT_EQ(stampsOf(g_summaryFrames[0]), "[3]");
}

// Notices always go radar view, summary, detection; a closed table loses only its own notice, and
// an unregistered processing object suppresses both table notices but never the radar view's.
INSTANTIATE_TEST_SUITE_P(Receivers, CycleStartTest,
    ::testing::Values(
        CycleCase{"BothTablesOpen", true, true, true, true,
                  {"children", "summary 0x310 []", "detection 0x310 []",
                   "children 1:[1,2]", "summary 0x310 [1,2]", "detection 0x310 [1,2]"}},
        CycleCase{"SendsThatGiveUp", true, true, true, false,
                  {"children", "summary 0x310 []", "detection 0x310 []",
                   "children 1:[1,2]", "summary 0x310 [1,2]", "detection 0x310 [1,2]"}},
        CycleCase{"SummaryClosed", false, true, true, true,
                  {"children", "detection 0x310 []", "children 1:[1,2]", "detection 0x310 [1,2]"}},
        CycleCase{"DetectionClosed", true, false, true, true,
                  {"children", "summary 0x310 []", "children 1:[1,2]", "summary 0x310 [1,2]"}},
        CycleCase{"ProcessingObjectNotRegistered", true, true, false, true,
                  {"children", "children 1:[1,2]"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProcessPktTest, UnselectedSensorCycleGoesToSummaryOnlyAndItsDisplayFrameStaysOneCycle)
{
    selectAndSettle(1);
    RecordingDisplays displays;
    // Sensor 2's cycle start reaches the summary table but never the detection table, which hears
    // only of the selected sensor.
    process(recordsFor({0x320, 0x321, 0x322, 0x320}), displays);

    EXPECT_EQ(displays.events, (Events{"children", "summary 0x320 []",
                                       "children 2:[1,2,3]", "summary 0x320 [1,2,3]"}));
    EXPECT_EQ(stampsOf(g_summaryFrames[1]), "[4]");
    EXPECT_EQ(stampsOf(g_displayFrames[1]), "[4]");
}

TEST_F(ProcessPktTest, EachSensorAssemblesItsOwnCycleAcrossBatches)
{
    selectAndSettle(1);
    RecordingDisplays displays;
    // 0x312 arrives before sensor 1's first cycle start: a partial cycle shown at that start.
    process(recordsFor({0x312, 0x320, 0x310, 0x321}, 1), displays);
    // This batch's stamps start at 5; sensor 2's cycle, opened at stamp 2, closes at 7 holding 2,
    // 4 and 6, so frames carry over between ProcessPkt calls.
    process(recordsFor({0x311, 0x322, 0x320, 0x310}, 5), displays);

    EXPECT_EQ(displays.events, (Events{
        "children 1:[1]", "summary 0x320 []",
        "children 1:[1] 2:[2]", "summary 0x310 [1]", "detection 0x310 [1]",
        "children 1:[3,5] 2:[2,4,6]", "summary 0x320 [2,4,6]",
        "children 1:[3,5] 2:[7]", "summary 0x310 [3,5]", "detection 0x310 [3,5]"}));
    EXPECT_EQ(stampsOf(g_displayFrames[0]), "[8]");
    EXPECT_EQ(stampsOf(g_displayFrames[1]), "[7]");
}

TEST_F(ProcessPktTest, AutoSelectsFirstPresentSensorAndRebuildsBothTables)
{
    // Marking sensor 3 as heard before any record gives the selection step at the first record a
    // sensor to pick.
    SensorTable::instance().MarkReceived(0x330);
    RecordingDisplays displays;
    process(recordsFor({0x330, 0x331}), displays);

    EXPECT_EQ(g_selectedSensor.load(), 3);
    EXPECT_EQ(g_lastSelectedSensor.load(), 3);
    EXPECT_EQ(SensorTable::instance().currentId.load(), 0x330);
    // Selection rebuilds the summary table, empties the nine display frames with a notice after
    // each, rebuilds the detection table and sends it an empty frame; only then is 0x330 handled
    // as a cycle start.
    EXPECT_EQ(displays.events, concat({
        {"rebuild summary 0x330"},
        repeat("children", 9),
        {"rebuild detection 0x330", "detection 0x330 []"},
        {"children", "summary 0x330 []", "detection 0x330 []"}}));
    EXPECT_EQ(stampsOf(g_displayFrames[2]), "[1,2]");
}

TEST_F(ProcessPktTest, WithNoSensorPresentSelectionStepRepeatsAtEveryRecord)
{
    RecordingDisplays displays;
    process(recordsFor({0x311, 0x312}), displays);

    EXPECT_EQ(g_selectedSensor.load(), 0);
    // With no sensor heard nothing is selected, so each record runs the step again: nine notices
    // per record, eighteen for two.
    EXPECT_EQ(displays.events, repeat("children", 18));
    EXPECT_EQ(stampsOf(g_displayFrames[0]), "[2]"); // emptied again by the second record's step
    // The step empties display frames only; the summary frame keeps both records.
    EXPECT_EQ(stampsOf(g_summaryFrames[0]), "[1,2]");
}

TEST_F(ProcessPktTest, AfterRestartFirstRecordEmptiesAllDisplayFramesAndBlanksDetectionTable)
{
    selectAndSettle(1);
    RecordingDisplays displays;
    process(recordsFor({0x310, 0x320, 0x311, 0x321}), displays);
    displays.events.clear();

    forceSelectionChange(); // stop sequence of the processing object
    process(recordsFor({0x312}, 10), displays);

    // Only the detection table is rebuilt, and the empty frame sent to it is tagged with the
    // incoming record's ID; the summary table is left as it was.
    EXPECT_EQ(displays.events, concat({
        {"children 2:[2,4]"}, // frames are emptied sensor 1 first, each followed by a notice
        repeat("children", 8),
        {"rebuild detection 0x310", "detection 0x312 []"}}));
    EXPECT_EQ(g_lastSelectedSensor.load(), 1);
    EXPECT_EQ(stampsOf(g_displayFrames[0]), "[10]");
    // The summary frame keeps stamps 1 and 3 from before the restart and gains 10, while the
    // display frame holds only 10.
    EXPECT_EQ(stampsOf(g_summaryFrames[0]), "[1,3,10]");
}

TEST_F(ProcessPktTest, OperatorSelectionTakesEffectAtTheNextRecord)
{
    selectAndSettle(1);
    RecordingDisplays displays;
    selectSensor(2); // from the menu, on the UI thread
    process(recordsFor({0x321}), displays);

    // The operator's change runs the same step as a restart; 0x321 is no cycle start, so nothing
    // more is sent.
    EXPECT_EQ(displays.events, concat({
        repeat("children", 9), {"rebuild detection 0x320", "detection 0x321 []"}}));
    EXPECT_EQ(g_lastSelectedSensor.load(), 2);
}

TEST_F(ProcessPktTest, PausedViewOrEmptyBatchChangesNothing)
{
    RecordingDisplays displays;
    // Nothing selected: any record processed would run the selection step and notify.
    displays.paused = true;
    process(recordsFor({0x310, 0x311}), displays);
    displays.paused = false;
    const std::vector<CanRecord> none = recordsFor({0x310});
    // A byte count of zero holds no whole record, so nothing is read.
    ProcessPkt(none.data(), 0, displays);

    EXPECT_TRUE(displays.events.empty());
    for (int sensor = 0; sensor < kSensorCount; ++sensor)
        EXPECT_TRUE(g_displayFrames[sensor].targets.empty() && g_summaryFrames[sensor].targets.empty());
    EXPECT_EQ(g_lastSelectedSensor.load(), 1);
}

TEST_F(ProcessPktTest, ForeignSensorDigitSkipsOnlyThatRecord)
{
    selectAndSettle(1);
    RecordingDisplays displays;
    // 0x3A5 and 0x300 carry no sensor 1 ... 9; 0x713 is sensor 1 in another block.
    process(recordsFor({0x311, 0x312, 0x3A5, 0x713, 0x300, 0x314}), displays, stats);

    EXPECT_TRUE(displays.events.empty());
    // 0x713 is kept with sensor 1's own records, and the foreign records stop nothing: the 0x314
    // after them is still taken.
    EXPECT_EQ(stampsOf(g_displayFrames[0]), "[1,2,4,6]");
    EXPECT_EQ(stampsOf(g_summaryFrames[0]), "[1,2,4,6]");
    // One count per skipped record, here 0x3A5 and 0x300.
    EXPECT_EQ(stats.skipped().foreignFrames.load(), 2u);
}

TEST_F(ProcessPktTest, FrameShorterThanAnObjectMessageSkipsOnlyThatRecordAndIsCounted)
{
    selectAndSettle(1);
    RecordingDisplays displays;
    // The best-CT report 0x12C (two bytes, sensor digit 2) and a two-byte 0x310 between sensor 1's
    // objects: neither is an object, and the short 0x310 closes no cycle.
    std::vector<CanRecord> batch = recordsFor({0x310, 0x311, 0x12C, 0x310, 0x312, 0x321, 0x310});
    batch[2].dataLength = 2;
    batch[3].dataLength = 0;
    process(batch, displays, stats);

    EXPECT_EQ(displays.events,
              (Events{"children", "summary 0x310 []", "detection 0x310 []", "children 1:[1,2,5] 2:[6]",
                      "summary 0x310 [1,2,5]", "detection 0x310 [1,2,5]"}));
    EXPECT_EQ(stampsOf(g_summaryFrames[1]), "[6]") << "sensor 2 holds only its object message";
    // shortFrames is indexed by sensor minus one: the zero-length 0x310 counts for sensor 1, the
    // two-byte 0x12C for sensor 2.
    EXPECT_EQ(stats.skipped().shortFrames[0].load(), 1u);
    EXPECT_EQ(stats.skipped().shortFrames[1].load(), 1u);
    EXPECT_EQ(stats.skipped().shortFramesTotal(), 2u);
}

TEST_F(ProcessPktTest, SensorWithoutCycleStartKeepsFramesBounded)
{
    selectAndSettle(1);
    RecordingDisplays displays;
    std::vector<CanRecord> batch;
    for (std::uint32_t stamp = 1; stamp <= 320; ++stamp) {
        batch.push_back(makeRecord(0x311, stamp));
        if (batch.size() == kBatchRecords) {
            process(batch, displays);
            batch.clear();
        }
    }
    for (const SensorFrame* frame : {&g_displayFrames[0], &g_summaryFrames[0]}) {
        // With no cycle start the frames are never emptied; once full they drop their oldest, so
        // they end holding the newest kMaxFrameRecords records, ending at 320.
        ASSERT_EQ(frame->targets.size(), kMaxFrameRecords);
        EXPECT_EQ(frame->targets.front().timeStamp, 65u);
        EXPECT_EQ(frame->targets.back().timeStamp, 320u);
    }
}

TEST_F(ProcessPktTest, ByteCountThatIsNotWholeRecordsReadsOnlyWholeOnes)
{
    selectAndSettle(1);
    RecordingDisplays displays;
    const std::vector<CanRecord> records = recordsFor({0x311, 0x312, 0x313});
    // Exactly 50 bytes, so that a read of the third record would run past the buffer.
    std::vector<unsigned char> bytes(50);
    std::memcpy(bytes.data(), records.data(), bytes.size());
    // The byte count is taken in whole records, so the third, cut short, is ignored.
    ProcessPkt(bytes.data(), bytes.size(), displays);

    EXPECT_EQ(stampsOf(g_displayFrames[0]), "[1,2]");
}

TEST_F(ProcessPktTest, ClearedRunFlagLeavesTheBatchWithOneWarningToTheObserver)
{
    std::vector<std::string> lines;
    // A DecoderStats built with a line callback hands each line it logs to the callback, collected
    // here.
    DecoderStats logging([&](const char* line) { lines.emplace_back(line); });
    selectAndSettle(1);
    RecordingDisplays displays;
    displays.afterSend = [&] { displays.running = false; }; // the stop sequence runs during a send
    process(recordsFor({0x310, 0x311, 0x312}), displays, logging);

    // The flag is cleared in the first send, yet that cycle start's other two notices still go
    // out: the flag takes effect before the next record, so records 2 and 3 are never taken.
    EXPECT_EQ(displays.events, (Events{"children", "summary 0x310 []", "detection 0x310 []"}));
    EXPECT_EQ(stampsOf(g_displayFrames[0]), "[1]");
    EXPECT_EQ(lines, std::vector<std::string>{"[Warning] leave ProcessPkt 1 ."});
    // Only the one cycle start that was notified counts as shown.
    EXPECT_EQ(logging.cyclesShown(), 1u);
}

} // namespace
