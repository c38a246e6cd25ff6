// The Sensor Health window: one row per sensor with the model's figures, verdict and colour.
#include <QFontMetrics>
#include <QLabel>
#include <QTableWidget>

#include <gtest/gtest.h>

#include "radar/decoder.h"
#include "radar/decoder_stats.h"
#include "test_tool/views/sensor_health_window.h"
#include "tests/radar/recording_displays.h"
#include "tests/test_tool/views/store_fixture.h"

namespace {

// A cycle-start frame of the given sensor at full object-message length, so the decoder counts it
// as a cycle start and not as a short frame; stamps are in microseconds, 50'000 standing for 50 ms
// below.
CanRecord cycleStart(int sensor, std::uint32_t stamp)
{
    CanRecord record{};
    record.id = cycleStartId(sensor);
    record.dataLength = kObjectMessageLength;
    record.timeStamp = stamp;
    return record;
}

using SensorHealthWindowTest = StoreTest;

TEST_F(SensorHealthWindowTest, RowsShowFiguresAndVerdictsColouredByVerdict)
{
    // Sensor 2 every 50 ms; two senders as sensor 3, 20 ms apart; a foreign frame and a short one.
    std::vector<CanRecord> records;
    // Twenty cycles: sensor 2 at 0, 50'000, 100'000 and so on, and sensor 3 twice a cycle, at
    // +1'000 and +21'000, which the window reads as two interleaved phases of one period.
    for (std::uint32_t cycle = 0; cycle < 20; ++cycle) {
        records.push_back(cycleStart(2, cycle * 50'000));
        records.push_back(cycleStart(3, cycle * 50'000 + 1'000));
        records.push_back(cycleStart(3, cycle * 50'000 + 21'000));
    }
    CanRecord foreign = cycleStart(2, 1'000'000);
    // Sensor digit A lies outside 1 to 9, so this frame counts only as foreign.
    foreign.id = 0x3A0;
    CanRecord shortFrame = cycleStart(5, 1'000'000);
    // Two data bytes, under the object-message length: counted against sensor digit 5 as a short
    // frame.
    shortFrame.dataLength = 2;
    records.push_back(foreign);
    records.push_back(shortFrame);
    RecordingDisplays displays;
    DecoderStats stats;
    // Fed in batches of at most kBatchRecords records; the min trims the last batch to the records
    // left, and the size goes in bytes.
    for (std::size_t i = 0; i < records.size(); i += kBatchRecords)
        ProcessPkt(records.data() + i, std::min(kBatchRecords, records.size() - i) * sizeof(CanRecord), displays, stats);

    SensorHealthWindow window(stats);
    // Now is the latest record's stamp, so ages come from the stamps alone: after the sensor 7
    // frame at 5'000'000, sensor 2, last heard at 950'000, is 4050 ms old.
    window.setNow(SensorHealthWindow::Now::LatestRecord);
    window.refreshNow();
    const QTableWidget& table = window.table();
    ASSERT_EQ(table.rowCount(), 9);
    ASSERT_EQ(table.columnCount(), 12);
    EXPECT_EQ(table.horizontalHeaderItem(11)->text(), "Verdict");

    // The row index is the sensor digit minus one.
    const auto cell = [&](int sensor, int column) { return table.item(sensor - 1, column)->text(); };
    EXPECT_EQ(cell(2, 0), "2");
    EXPECT_EQ(cell(2, 1), "yes");
    // A 50 ms period gives 20.0 cycles a second.
    EXPECT_EQ(cell(2, 2), "20.0");
    EXPECT_EQ(cell(2, 3), "50.0");
    EXPECT_EQ(cell(2, 11), "OK");
    EXPECT_EQ(cell(3, 11), "two sensors on this ID?");
    EXPECT_EQ(cell(1, 1), "no");
    EXPECT_EQ(cell(1, 11), "");
    EXPECT_EQ(cell(5, 10), "1") << "short frames of sensor digit 5";
    EXPECT_EQ(window.foreignText(), "Foreign frames (no sensor 1 to 9): 1");
    EXPECT_EQ(table.item(1, 11)->toolTip(), "cycles regular, every slot in order");
    EXPECT_EQ(table.item(2, 11)->toolTip(), "cycle starts in two interleaved phases, as of two senders with one period");

    // The verdict column holds its longest text whole.
    const QFontMetrics metrics(table.font());
    for (const char* verdict : {"two sensors on this ID?", "frames lost?", "channel lent"})
        EXPECT_GE(table.columnWidth(11), metrics.horizontalAdvance(verdict) + 6) << verdict;

    // The verdict's colour fills the whole row: sensor 2 is checked in column 4, sensor 3 in
    // column 0.
    EXPECT_EQ(table.item(1, 4)->background().color(), SensorHealthWindow::rowColour(HealthVerdict::Ok));
    EXPECT_EQ(table.item(2, 0)->background().color(), SensorHealthWindow::rowColour(HealthVerdict::TwoSensors));
    EXPECT_NE(SensorHealthWindow::rowColour(HealthVerdict::Ok), SensorHealthWindow::rowColour(HealthVerdict::TwoSensors));

    // Long after the last frame, every heard sensor is silent.
    records.clear();
    records.push_back(cycleStart(7, 5'000'000));
    ProcessPkt(records.data(), sizeof(CanRecord), displays, stats);
    window.refreshNow();
    EXPECT_EQ(cell(2, 11), "silent");
    EXPECT_EQ(table.item(1, 4)->background().color(), SensorHealthWindow::rowColour(HealthVerdict::Silent));
    EXPECT_EQ(cell(2, 2), QString::fromUtf8("\u2014")) << "no rate for a silent sensor";
    EXPECT_EQ(cell(2, 3), QString::fromUtf8("\u2014"));
    EXPECT_EQ(cell(2, 8), "4050") << "since heard stays a figure";
}

} // namespace
