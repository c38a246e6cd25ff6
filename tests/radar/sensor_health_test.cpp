// Sensor health on recorded cycles: the figures against values worked out by hand, the verdicts and
// their order, and the decoder feeding the model.
#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "radar/sensor_health.h"
#include "tests/radar/radar_fixture.h"

namespace {

constexpr std::uint32_t kMs = 1000; // microseconds

// Object message k of `sensor` carrying `slot`, stamped `stamp`.
CanRecord objectRecord(int sensor, int k, int slot, std::uint32_t stamp)
{
    std::array<std::uint8_t, 8> data{};
    data[6] = static_cast<std::uint8_t>(slot << 5);
    return makeRecord(cycleStartId(sensor) + static_cast<std::uint32_t>(k), stamp, data);
}

// A recorded bus: cycles appended in time order, then fed to a model in batches of 32.
class Recording {
public:
    // One cycle of `sensor` starting at `start`: its cycle start carries the first slot, one frame per
    // further slot, 100 µs apart.
    Recording& cycle(int sensor, std::uint32_t start, std::vector<int> slots = {0, 1, 2, 3})
    {
        for (std::size_t k = 0; k < slots.size(); ++k)
            m_records.push_back(objectRecord(sensor, static_cast<int>(k), slots[k], start + static_cast<std::uint32_t>(k) * 100));
        return *this;
    }
    // Cycles of `sensor` at the given starts.
    Recording& cyclesAt(int sensor, const std::vector<std::uint32_t>& starts, std::vector<int> slots = {0, 1, 2, 3})
    {
        for (std::uint32_t start : starts)
            cycle(sensor, start, slots);
        return *this;
    }
    // The same, with the cycle start of every `every`-th cycle lost: its other frames still come.
    Recording& cyclesLosingStarts(int sensor, const std::vector<std::uint32_t>& starts, std::size_t every)
    {
        for (std::size_t i = 0; i < starts.size(); ++i) {
            cycle(sensor, starts[i]);
            if ((i + 1) % every == 0)
                m_records.erase(m_records.end() - 4);
        }
        return *this;
    }
    Recording& frame(std::uint32_t id, std::uint32_t stamp, std::vector<std::uint8_t> data)
    {
        CanRecord record{};
        record.id = id;
        record.dataLength = static_cast<std::int32_t>(data.size());
        std::copy(data.begin(), data.end(), record.data);
        record.timeStamp = stamp;
        m_records.push_back(record);
        return *this;
    }
    void feed(SensorHealth& model) const
    {
        for (std::size_t i = 0; i < m_records.size(); i += kBatchRecords)
            model.observe(m_records.data() + i, std::min(kBatchRecords, m_records.size() - i));
    }

private:
    std::vector<CanRecord> m_records;
};

// Starts `first`, then one after each period, all in ms.
std::vector<std::uint32_t> startsAfter(std::uint32_t first, const std::vector<std::uint32_t>& periodsMs)
{
    std::vector<std::uint32_t> starts{first};
    for (std::uint32_t period : periodsMs)
        starts.push_back(starts.back() + period * kMs);
    return starts;
}

std::vector<std::uint32_t> steadyPeriods(std::size_t count, std::uint32_t periodMs = 50)
{
    return std::vector<std::uint32_t>(count, periodMs);
}

SensorHealthRow rowAt(const SensorHealth& model, int sensor, std::uint64_t now)
{
    return model.snapshot().rows(now)[sensor - 1];
}

SensorHealthRow rowAtLatest(const SensorHealth& model, int sensor)
{
    const HealthSnapshot snapshot = model.snapshot();
    return snapshot.rows(snapshot.latest)[sensor - 1];
}

#define EXPECT_WITHIN_1_PERCENT(actual, expected) EXPECT_NEAR(actual, expected, 0.01 * std::abs(expected))

TEST(SensorHealth, SteadySensorIsOkWithItsFiguresAndOthersAreNotHeard)
{
    SensorHealth model;
    Recording().cyclesAt(4, startsAfter(1000 * kMs, steadyPeriods(30))).feed(model);
    const HealthSnapshot snapshot = model.snapshot();
    // The last cycle start at 1000 + 30 * 50 ms; its fourth frame 300 µs later; now 20 ms after that.
    const std::uint64_t lastFrame = (1000 + 30 * 50) * kMs + 300;
    EXPECT_EQ(snapshot.latest, lastFrame);
    const SensorHealthRow row = snapshot.rows(lastFrame + 20 * kMs)[3];

    EXPECT_TRUE(row.heard);
    EXPECT_EQ(row.verdict, HealthVerdict::Ok);
    EXPECT_STREQ(verdictText(row.verdict), "OK");
    EXPECT_WITHIN_1_PERCENT(row.cyclesPerSecond, 20.0);
    EXPECT_WITHIN_1_PERCENT(row.periodMs, 50.0);
    EXPECT_EQ(row.jitterMs, 0.0);
    EXPECT_EQ(row.lastObjects, 4);
    EXPECT_WITHIN_1_PERCENT(row.meanObjects, 4.0);
    EXPECT_WITHIN_1_PERCENT(row.framesPerCycle, 4.0);
    EXPECT_WITHIN_1_PERCENT(row.sinceHeardMs, 20.0);
    EXPECT_EQ(row.incompleteCycles, 0u);

    for (int sensor : {1, 2, 3, 5, 6, 7, 8, 9}) {
        const SensorHealthRow silent = snapshot.rows(lastFrame)[sensor - 1];
        EXPECT_FALSE(silent.heard) << sensor;
        EXPECT_EQ(silent.verdict, HealthVerdict::NotHeard) << sensor;
        EXPECT_STREQ(verdictText(silent.verdict), "") << sensor;
    }
}

TEST(SensorHealth, JitterIsTheSpreadFromP5ToP95AndAboveAFifthOfThePeriodIsIrregular)
{
    // Twenty periods 50, 52, ..., 68 ms twice over. Sorted, two of each: p5 lies at rank 0.95 (50),
    // p95 at rank 18.05 (68), the median at 9.5 between 58 and 60; the sum is 1180 ms.
    std::vector<std::uint32_t> periods;
    for (int round = 0; round < 2; ++round)
        for (std::uint32_t p = 50; p <= 68; p += 2)
            periods.push_back(p);
    SensorHealth model;
    Recording().cyclesAt(2, startsAfter(0, periods)).feed(model);
    const SensorHealthRow row = rowAtLatest(model, 2);

    EXPECT_WITHIN_1_PERCENT(row.jitterMs, 18.0);
    EXPECT_WITHIN_1_PERCENT(row.periodMs, 59.0);
    EXPECT_WITHIN_1_PERCENT(row.cyclesPerSecond, 20.0 / 1.180);
    EXPECT_FALSE(row.twoPhases);
    EXPECT_EQ(row.verdict, HealthVerdict::Irregular) << "18 ms > 20 % of 59 ms";
    EXPECT_STREQ(verdictText(row.verdict), "irregular");

    // The same spread around a long enough period is within bounds: 18 ms <= 20 % of 99 ms.
    for (std::uint32_t& p : periods)
        p += 40;
    SensorHealth slower;
    Recording().cyclesAt(2, startsAfter(0, periods)).feed(slower);
    EXPECT_EQ(rowAtLatest(slower, 2).verdict, HealthVerdict::Ok);
}

TEST(SensorHealth, CycleStartsInTwoInterleavedPhasesAreTwoSensors)
{
    // Two senders as sensor 6, 50 ms each, the second 15 ms behind the first: periods 15, 35, 15, ...
    std::vector<std::uint32_t> starts;
    for (std::uint32_t cycle = 0; cycle < 20; ++cycle) {
        starts.push_back(cycle * 50 * kMs);
        starts.push_back(cycle * 50 * kMs + 15 * kMs);
    }
    SensorHealth model;
    Recording().cyclesAt(6, starts).feed(model);
    const SensorHealthRow row = rowAtLatest(model, 6);
    EXPECT_TRUE(row.twoPhases);
    EXPECT_FALSE(row.repeatedSlot);
    EXPECT_EQ(row.verdict, HealthVerdict::TwoSensors);
    EXPECT_STREQ(verdictText(row.verdict), "two sensors on this ID?");
    // 39 periods: twenty of 15 ms and nineteen of 35 ms, 965 ms in all.
    EXPECT_WITHIN_1_PERCENT(row.cyclesPerSecond, 39 / 0.965);

    // Ten periods are enough: the verdict stands a quarter of a second into the traffic.
    SensorHealth early;
    Recording().cyclesAt(6, std::vector<std::uint32_t>(starts.begin(), starts.begin() + 11)).feed(early);
    const SensorHealthRow first = rowAtLatest(early, 6);
    EXPECT_EQ(first.verdict, HealthVerdict::TwoSensors);
    EXPECT_EQ(early.snapshot().sensors[5].lastCycleStart, 250 * kMs);
}

TEST(SensorHealth, SingleSensorWhosePeriodChangesIsNotTwoSensors)
{
    // Fifty periods of 40 ms, then fifty of 60 ms: two tight groups, but they do not alternate.
    std::vector<std::uint32_t> periods = steadyPeriods(50, 40);
    const std::vector<std::uint32_t> later = steadyPeriods(50, 60);
    periods.insert(periods.end(), later.begin(), later.end());
    SensorHealth model;
    Recording().cyclesAt(1, startsAfter(0, periods)).feed(model);
    EXPECT_FALSE(rowAtLatest(model, 1).twoPhases);
}

TEST(SensorHealth, CycleHoldingOneSlotTwiceIsTwoSensorsAndIncomplete)
{
    SensorHealth model;
    Recording()
        .cyclesAt(3, startsAfter(0, steadyPeriods(10)))
        .cycle(3, 550 * kMs, {0, 1, 1, 2})
        .cyclesAt(3, startsAfter(600 * kMs, steadyPeriods(5)))
        .feed(model);
    const SensorHealthRow row = rowAtLatest(model, 3);
    EXPECT_TRUE(row.repeatedSlot);
    EXPECT_EQ(row.verdict, HealthVerdict::TwoSensors);
    EXPECT_EQ(row.incompleteCycles, 1u);
    // 16 complete cycles of four frames and one of four frames with three slots.
    EXPECT_WITHIN_1_PERCENT(row.framesPerCycle, 4.0);
    EXPECT_WITHIN_1_PERCENT(row.meanObjects, (16 * 4 + 3) / 17.0);
}

TEST(SensorHealth, SkippedOrDisorderedSlotsAreFramesLostNotASecondSensor)
{
    SensorHealth model;
    Recording()
        .cycle(5, 0)
        .cycle(5, 50 * kMs, {0, 2, 3})    // slot 1 skipped
        .cycle(5, 100 * kMs, {0, 2, 1})   // out of order
        .cycle(5, 150 * kMs, {1, 2})      // slot 0 missing
        .cycle(5, 200 * kMs)
        .cycle(5, 250 * kMs)              // still open: not counted
        .feed(model);
    const SensorHealthRow row = rowAtLatest(model, 5);
    EXPECT_EQ(row.incompleteCycles, 3u);
    EXPECT_EQ(row.verdict, HealthVerdict::FramesLost);
    EXPECT_STREQ(verdictText(row.verdict), "frames lost?");
    EXPECT_EQ(verdictReason(row), "3 cycles with a slot missing in the last 5");
    EXPECT_EQ(row.lastObjects, 4);
    EXPECT_WITHIN_1_PERCENT(row.meanObjects, (4 + 3 + 3 + 2 + 4) / 5.0);
}

TEST(SensorHealth, LostCycleStartsAreFramesLostNeverTwoSensors)
{
    // Every twentieth cycle start lost: its slots land in the cycle before, twice as long.
    SensorHealth model;
    Recording().cyclesLosingStarts(2, startsAfter(0, steadyPeriods(150)), 20).feed(model);
    const SensorHealthRow row = rowAtLatest(model, 2);
    EXPECT_FALSE(row.twoPhases);
    EXPECT_FALSE(row.repeatedSlot) << "a repeat in a cycle two periods long is a lost start";
    EXPECT_EQ(row.startMissingCycles, 5u);
    EXPECT_EQ(row.verdict, HealthVerdict::FramesLost);
    EXPECT_EQ(verdictReason(row), "5 cycles with the next cycle start missing in the last 100");

    // A cycle held back to twice the period repeats nothing: no evidence of a loss.
    std::vector<std::uint32_t> periods = steadyPeriods(30);
    periods[12] = 100;
    SensorHealth late;
    Recording().cyclesAt(3, startsAfter(0, periods)).feed(late);
    EXPECT_EQ(rowAtLatest(late, 3).verdict, HealthVerdict::Ok);

    // Delivery that stamps the merged cycle short (its start late, the next early) still leaves it
    // holding the frames of two cycles: a lost start, not a second sensor.
    std::vector<std::uint32_t> blurred = steadyPeriods(40);
    blurred[18] -= 20;
    blurred[19] -= 20;
    SensorHealth squeezed;
    Recording().cyclesLosingStarts(6, startsAfter(0, blurred), 20).feed(squeezed);
    EXPECT_EQ(rowAtLatest(squeezed, 6).verdict, HealthVerdict::FramesLost) << verdictReason(rowAtLatest(squeezed, 6));

    // A repeat in a cycle of normal length is no loss, whatever else was lost: two sensors.
    SensorHealth both;
    Recording()
        .cyclesLosingStarts(4, startsAfter(0, steadyPeriods(40)), 20)
        .cycle(4, 2100 * kMs, {0, 1, 2, 1})
        .cycle(4, 2150 * kMs)
        .feed(both);
    const SensorHealthRow twice = rowAtLatest(both, 4);
    EXPECT_EQ(twice.verdict, HealthVerdict::TwoSensors);
    EXPECT_EQ(verdictReason(twice), "1 cycle of a normal period with a slot repeated in the last 40");
}

TEST(SensorHealth, NotHeardForThreePeriodsAndHalfASecondIsSilentAndSilenceComesFirst)
{
    // Sensor 7 stops after twenty periods while sensor 1 goes on: the records themselves show it.
    SensorHealth model;
    const std::uint64_t lastFrame = 20 * 50 * kMs + 300;
    Recording recording;
    recording.cyclesAt(7, startsAfter(0, steadyPeriods(20))).feed(model);
    Recording().frame(0x311, static_cast<std::uint32_t>(lastFrame + 499 * kMs), std::vector<std::uint8_t>(8)).feed(model);
    EXPECT_EQ(rowAtLatest(model, 7).verdict, HealthVerdict::Ok);
    Recording().frame(0x311, static_cast<std::uint32_t>(lastFrame + 501 * kMs), std::vector<std::uint8_t>(8)).feed(model);
    const SensorHealthRow silent = rowAtLatest(model, 7);
    EXPECT_EQ(silent.verdict, HealthVerdict::Silent);
    EXPECT_STREQ(verdictText(HealthVerdict::Silent), "silent");
    EXPECT_EQ(verdictReason(silent), "not heard for 501 ms");

    // Alone on the bus, "now" tells the same.
    SensorHealth alone;
    recording.feed(alone);
    EXPECT_EQ(rowAt(alone, 7, lastFrame + 499 * kMs).verdict, HealthVerdict::Ok);
    EXPECT_EQ(rowAt(alone, 7, lastFrame + 501 * kMs).verdict, HealthVerdict::Silent);

    // A long period: three of them.
    SensorHealth slow;
    Recording().cyclesAt(5, startsAfter(0, steadyPeriods(10, 400))).feed(slow);
    const std::uint64_t lastSlow = 10 * 400 * kMs + 300;
    EXPECT_EQ(rowAt(slow, 5, lastSlow + 1199 * kMs).verdict, HealthVerdict::Ok);
    EXPECT_EQ(rowAt(slow, 5, lastSlow + 1201 * kMs).verdict, HealthVerdict::Silent);

    // A stopped pair of senders is silent, not two sensors.
    std::vector<std::uint32_t> starts;
    for (std::uint32_t cycle = 0; cycle < 20; ++cycle) {
        starts.push_back(cycle * 50 * kMs);
        starts.push_back(cycle * 50 * kMs + 15 * kMs);
    }
    SensorHealth pair;
    Recording().cyclesAt(8, starts).feed(pair);
    const HealthSnapshot snapshot = pair.snapshot();
    EXPECT_EQ(snapshot.rows(snapshot.latest)[7].verdict, HealthVerdict::TwoSensors);
    EXPECT_EQ(snapshot.rows(snapshot.latest + 2000 * kMs)[7].verdict, HealthVerdict::Silent);
}

TEST(SensorHealth, AtVeryHighRatesAGapBetweenBatchesIsNoSilence)
{
    // Nine sensors, one cycle each every 850 µs, delivered in batches; 20 ms pass between two.
    SensorHealth model;
    Recording recording;
    for (std::uint32_t cycle = 0; cycle < 300; ++cycle)
        for (int sensor = 1; sensor <= 9; ++sensor)
            recording.cycle(sensor, cycle * 850 + static_cast<std::uint32_t>(sensor) * 10, {0});
    // The sender pauses 8 ms after sensor 5's cycle: the others are left behind by that much.
    recording.cycle(6, 300 * 850 + 8 * kMs, {0});
    recording.feed(model);
    const HealthSnapshot snapshot = model.snapshot();
    for (const SensorHealthRow& row : snapshot.rows(snapshot.latest + 20 * kMs)) {
        EXPECT_EQ(row.verdict, HealthVerdict::Ok) << row.sensor;
        if (row.sensor != 6) // its last period holds the pause
            EXPECT_WITHIN_1_PERCENT(row.cyclesPerSecond, 1e6 / 850);
    }

    // Before a period is known, a second without a frame is silence.
    SensorHealth once;
    Recording().cycle(9, 0).feed(once);
    EXPECT_EQ(rowAt(once, 9, 900 * kMs).verdict, HealthVerdict::Ok);
    EXPECT_EQ(rowAt(once, 9, 1100 * kMs).verdict, HealthVerdict::Silent);
}

TEST(SensorHealth, TwoSensorsComeBeforeIrregular)
{
    // A cycle with a repeated slot among jittery periods: both apply, two sensors is said.
    std::vector<std::uint32_t> periods;
    for (int i = 0; i < 20; ++i)
        periods.push_back(i % 3 == 0 ? 30 : 70);
    SensorHealth model;
    Recording().cyclesAt(1, startsAfter(0, periods)).cycle(1, 2000 * kMs, {0, 0}).cycle(1, 2050 * kMs).feed(model);
    const SensorHealthRow row = rowAtLatest(model, 1);
    EXPECT_TRUE(row.repeatedSlot);
    EXPECT_GT(row.jitterMs, 0.2 * row.periodMs);
    EXPECT_EQ(row.verdict, HealthVerdict::TwoSensors);
}

TEST(SensorHealth, PeriodsStayRightAcrossTheTimeStampsWrap)
{
    SensorHealth model;
    const std::uint32_t start = 0xFFFFFFFFu - 120 * kMs; // the stamps wrap during the third period
    Recording().cyclesAt(2, startsAfter(start, steadyPeriods(6))).feed(model);
    const HealthSnapshot snapshot = model.snapshot();
    const SensorHealthRow row = snapshot.rows(snapshot.latest)[1];
    EXPECT_WITHIN_1_PERCENT(row.periodMs, 50.0);
    EXPECT_EQ(row.jitterMs, 0.0);
    EXPECT_EQ(snapshot.latest, std::uint64_t{start} + 6 * 50 * kMs + 300);
}

TEST(SensorHealth, OnlyTheWindowOfTheLastHundredPeriodsCounts)
{
    // A hundred and fifty periods: the first fifty of 80 ms have left the window.
    std::vector<std::uint32_t> periods = steadyPeriods(50, 80);
    const std::vector<std::uint32_t> later = steadyPeriods(100, 50);
    periods.insert(periods.end(), later.begin(), later.end());
    SensorHealth model;
    Recording().cyclesAt(4, startsAfter(0, periods)).feed(model);
    const SensorHealthRow row = rowAtLatest(model, 4);
    EXPECT_EQ(row.jitterMs, 0.0);
    EXPECT_WITHIN_1_PERCENT(row.cyclesPerSecond, 20.0);
}

using SensorHealthFeedTest = RadarStoreTest;

TEST_F(SensorHealthFeedTest, DecoderFeedsTheModelEvenWhileTheViewIsPausedAndCountsShortFramesPerSensor)
{
    RecordingDisplays displays;
    displays.paused = true;
    std::vector<CanRecord> batch;
    for (std::uint32_t cycle = 0; cycle < 3; ++cycle)
        for (int k = 0; k < 2; ++k)
            batch.push_back(objectRecord(1, k, k, cycle * 50 * kMs + static_cast<std::uint32_t>(k) * 100));
    process(batch, displays, stats);
    HealthSnapshot snapshot = stats.health().snapshot();
    EXPECT_EQ(snapshot.sensors[0].frames, 6u);
    EXPECT_EQ(snapshot.sensors[0].closedCycles, 2u);

    displays.paused = false;
    CanRecord shortFrame = objectRecord(2, 0, 0, 200 * kMs);
    shortFrame.dataLength = 2;
    process({shortFrame}, displays, stats);
    snapshot = stats.health().snapshot();
    const auto rows = snapshot.rows(snapshot.latest);
    EXPECT_FALSE(rows[1].heard) << "a short frame is not an object message";
    EXPECT_EQ(rows[1].shortFrames, 1u);

    stats.reset();
    EXPECT_FALSE(stats.health().snapshot().anyRecord);
    EXPECT_EQ(stats.skipped().shortFramesTotal(), 0u);
}

TEST(SensorHealth, KnownFramesOfNoObjectAreTheBussNotASensorsShortFrames)
{
    SensorHealth model;
    Recording()
        .cyclesAt(3, startsAfter(0, steadyPeriods(5)))
        .frame(kBestCtReportId, 10 * kMs, {0, 50})           // sensor digit 2, two bytes
        .frame(kBestCtReportId, 20 * kMs, {1, 99})           // not a best-CT figure
        .frame(kHandshakeId, 30 * kMs, {1, 2, 3, 4, 5, 6, 7, 8})
        .frame(0x150, 40 * kMs, {3, 0, 0, 0, 0, 0, 0, 0xFF}) // sensor digit 5, eight bytes, a cycle start
        .frame(0x158, 50 * kMs, {9, 0, 0, 0, 0, 0, 0, 0xFF})
        .frame(0x325, 60 * kMs, {1, 2})                      // short: sensor 2's
        .frame(0x3A0, 70 * kMs, {})                          // no sensor
        .feed(model);
    const HealthSnapshot snapshot = model.snapshot();
    const auto rows = snapshot.rows(snapshot.latest);
    EXPECT_EQ(rows[1].shortFrames, 1u);
    EXPECT_FALSE(rows[1].heard);
    EXPECT_FALSE(rows[4].heard) << "a boot-code command is no object of sensor 5";
    EXPECT_EQ(rows[2].verdict, HealthVerdict::Ok);
    EXPECT_EQ(snapshot.other.foreign, 1u);
    EXPECT_EQ(snapshot.other.known(), 5u);
    EXPECT_EQ(otherKnownFramesText(snapshot.other),
              "Other known frames: best-CT report 0x12C 2 (last 50 ms), handshake 0x226 1, "
              "boot-code commands 0x150\u20130x158 2");
}

TEST(SensorHealth, TheChannelLentOutReadsSoAndItsGapIsNoPeriod)
{
    SensorHealth model;
    Recording().cyclesAt(6, startsAfter(0, steadyPeriods(20))).feed(model);
    model.setChannelLent(true);
    const SensorHealthRow lent = rowAtLatest(model, 6);
    EXPECT_EQ(lent.verdict, HealthVerdict::ChannelLent);
    EXPECT_EQ(verdictReason(lent), "channel lent to the Configuration Tool");
    EXPECT_FALSE(rowAtLatest(model, 1).heard) << "a sensor never heard stays without a verdict";

    // Back after five seconds, with a cycle cut short by the lending: three periods of 50 ms again.
    model.setChannelLent(false);
    Recording().cycle(6, 1020 * kMs, {0, 1}).feed(model);
    model.setChannelLent(true);
    model.setChannelLent(false);
    Recording().cyclesAt(6, startsAfter(6000 * kMs, steadyPeriods(3))).feed(model);
    const SensorHealthRow back = rowAtLatest(model, 6);
    EXPECT_EQ(back.verdict, HealthVerdict::Ok);
    EXPECT_WITHIN_1_PERCENT(back.cyclesPerSecond, 20.0);
    EXPECT_WITHIN_1_PERCENT(back.periodMs, 50.0);
    EXPECT_EQ(back.incompleteCycles, 0u) << "the cut cycle is not closed across the gap";
}

TEST(SensorHealthCsv, HeaderThenOneLinePerSensor)
{
    SensorHealth model;
    Recording().cyclesAt(3, startsAfter(0, steadyPeriods(20))).feed(model);
    HealthSnapshot snapshot = model.snapshot();
    snapshot.other.foreign = 7;
    snapshot.other.handshakes = 2;
    const std::string csv = healthCsv(snapshot.rows(snapshot.latest), snapshot.other);
    std::vector<std::string> lines;
    for (std::size_t start = 0, end; (end = csv.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(csv.substr(start, end - start));
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[0], "Sensor,Heard,Cycles/s,Period (ms),Jitter (ms),Objects (last),Objects (mean),Frames/cycle,"
                        "Since heard (ms),Incomplete cycles,Short frames,Verdict,Foreign frames (bus),Other known frames (bus)");
    EXPECT_EQ(lines[1], "1,no,,,,,,,,0,0,,7,2");
    EXPECT_EQ(lines[3], "3,yes,20.00,50.00,0.00,4,4.00,4.00,0,0,0,OK,7,2");
}

} // namespace
