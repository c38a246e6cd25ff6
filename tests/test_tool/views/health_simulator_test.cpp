// The Sensor Health window (offscreen) over a live simulator on a private virtual bus: the test
// reads the bus as the Test Tool's reader does, hands every drain to the health model in batches,
// and looks at the window once each simulated sensor has enough cycles in its window.
#include <QTableWidget>

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "canl2/canl2.h"
#include "canl2/channel_config.h"
#include "child_process.h"
#include "platform/event.h"
#include "scoped_channel_config.h"
#include "test_tool/views/sensor_health_window.h"
#include "unique_name.h"

namespace {

constexpr int kHangGuardMs = 30000; // only against hangs; a healthy run is done in a few seconds
constexpr std::size_t kCyclesWanted = 45; // past two lost cycle starts at --drop-cycle-start 20
constexpr int kVerdictColumn = 11;
constexpr int kShortFramesColumn = 10;

// A channel of the private bus in FIFO mode that feeds `model`; closed when the object goes.
class BusReader {
public:
    BusReader(const std::string& channel, SensorHealth& model) : m_model(model)
    {
        if (INIL2_initialize_channel(&m_handle, channel.c_str()) != 0)
            throw std::runtime_error("INIL2_initialize_channel " + channel + ": " + canl2::lastErrorText());
        FifoModeConfig config{};
        std::fill(std::begin(config.settings), std::end(config.settings), -1);
        config.event = &m_event;
        if (CANL2_initialize_fifo_mode(m_handle, &config) != 0)
            throw std::runtime_error(std::string("CANL2_initialize_fifo_mode: ") + canl2::lastErrorText());
    }
    ~BusReader() { INIL2_close_channel(m_handle); }
    BusReader(const BusReader&) = delete;
    BusReader& operator=(const BusReader&) = delete;

    // Drains the channel into the model, 32 records to a batch, until `done` holds after a drain.
    bool feedUntil(const std::function<bool()>& done)
    {
        std::vector<CanRecord> batch;
        while (!done()) {
            if (!platform::waitFor(m_event, kHangGuardMs).signaled())
                return false;
            ReceiveRecord received{};
            int result = 0;
            while ((result = CANL2_read_ac(m_handle, &received)) > 0) {
                if (result != canl2::kStdData)
                    continue;
                CanRecord record{};
                record.id = received.identifier;
                record.dataLength = received.dataLength;
                std::copy(std::begin(received.data), std::end(received.data), record.data);
                record.timeStamp = received.timeStamp;
                batch.push_back(record);
                if (batch.size() == kBatchRecords)
                    handOver(batch);
            }
            handOver(batch);
            if (result < 0)
                return false;
        }
        return true;
    }

private:
    void handOver(std::vector<CanRecord>& batch)
    {
        m_model.observe(batch.data(), batch.size());
        batch.clear();
    }

    SensorHealth& m_model;
    CanHandle m_handle = -1;
    platform::Event m_event{platform::ResetMode::Automatic};
};

ChildProcess startSimulator(const std::string& bus, const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv{KELVANORE_RADAR_SIM_PATH, "--bus", bus, "--seed", "5", "--quiet"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ChildOptions options;
    options.output = ChildStream::null();
    return ChildProcess(argv, options);
}

// Every sensor (1 ... 9) has at least `cycles` cycles in its window.
bool everySensorHasCycles(const SensorHealth& health, std::size_t cycles)
{
    const HealthSnapshot snapshot = health.snapshot();
    for (const SensorHealthState& state : snapshot.sensors)
        if (state.cycles.count < cycles)
            return false;
    return true;
}

std::vector<std::string> verdictsOf(const SensorHealthWindow& window)
{
    std::vector<std::string> verdicts;
    for (int row = 0; row < kSensorCount; ++row)
        verdicts.push_back(window.table().item(row, kVerdictColumn)->text().toStdString());
    return verdicts;
}

struct SimulatorCase {
    const char* name;
    std::vector<std::string> arguments;
    // The verdict wanted of each row; a row may also read "irregular" where a loaded machine's
    // scheduling can stretch a period beyond a fifth, never anything else.
    std::vector<std::string> verdicts;
    std::size_t cycles = kCyclesWanted; // of every sensor before the window is looked at
};

void PrintTo(const SimulatorCase& simulatorCase, std::ostream* out)
{
    *out << simulatorCase.name;
}

class HealthAgainstSimulator : public ::testing::TestWithParam<SimulatorCase> {
protected:
    DecoderStats stats;
    SensorHealth& health = stats.health();

    const std::string bus = uniqueName("health");
    ScopedChannelConfig config{"virtual " + bus + " " + bus + " 0 0 1\n"};
};

TEST_P(HealthAgainstSimulator, VerdictsNameTheFaultInjected)
{
    const SimulatorCase& param = GetParam();
    BusReader reader(bus, health);
    ChildProcess simulator = startSimulator(bus, param.arguments);
    ASSERT_TRUE(reader.feedUntil([&] { return everySensorHasCycles(health, param.cycles); }));

    SensorHealthWindow window(stats);
    window.refreshNow();
    const std::vector<std::string> verdicts = verdictsOf(window);
    for (int row = 0; row < kSensorCount; ++row) {
        const std::string& wanted = param.verdicts[static_cast<std::size_t>(row)];
        EXPECT_TRUE(verdicts[row] == wanted || (wanted == "OK" && verdicts[row] == "irregular"))
            << "sensor " << row + 1 << " reads \"" << verdicts[row] << "\" (" << verdictReason(window.rows()[row])
            << "), wanted \"" << wanted << "\"";
        EXPECT_EQ(window.table().item(row, kShortFramesColumn)->text(), "0") << "sensor " << row + 1;
        EXPECT_GT(window.rows()[row].cyclesPerSecond, 0) << "sensor " << row + 1;
    }
}

const std::vector<std::string> kAllOk(9, "OK");

std::vector<std::string> allOkBut(int sensor, const std::string& verdict)
{
    std::vector<std::string> verdicts = kAllOk;
    verdicts[static_cast<std::size_t>(sensor - 1)] = verdict;
    return verdicts;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, HealthAgainstSimulator,
    ::testing::Values(SimulatorCase{"HealthyBus", {}, kAllOk},
                      SimulatorCase{"LostCycleStarts", {"--drop-cycle-start", "20"},
                                    std::vector<std::string>(9, "frames lost?")},
                      // A long period keeps a loaded machine's scheduling (tens of ms of delay seen
                      // with both cores busy) well inside the phases' tolerance.
                      SimulatorCase{"DuplicatedId", {"--duplicate-id", "3", "--period", "500"},
                                    allOkBut(3, "two sensors on this ID?"), 16},
                      SimulatorCase{"AsFastAsTheBusTakes", {"--rate", "max"}, kAllOk}),
    [](const ::testing::TestParamInfo<SimulatorCase>& info) { return std::string(info.param.name); });

using HealthAgainstSimulatorBus = HealthAgainstSimulator;

TEST_F(HealthAgainstSimulatorBus, TheBestCtReportIsAnOtherKnownFrameNotSensorTwosShortFrame)
{
    BusReader reader(bus, health);
    ChildProcess simulator = startSimulator(bus, {"--period", "20"});
    ASSERT_TRUE(reader.feedUntil([&] {
        const HealthSnapshot snapshot = health.snapshot();
        return snapshot.other.bestCtReports >= 2 && snapshot.sensors[1].cycles.count > 0;
    }));
    SensorHealthWindow window(stats);
    window.refreshNow();
    EXPECT_EQ(window.table().item(1, kShortFramesColumn)->text(), "0");
    const std::string line = window.otherKnownText().toStdString();
    EXPECT_EQ(line.rfind("Other known frames: best-CT report 0x12C ", 0), 0u) << line;
    EXPECT_NE(line.find(" (last 20 ms), handshake 0x226 0,"), std::string::npos) << line;
}

TEST_F(HealthAgainstSimulatorBus, WhileTheChannelIsLentTheWindowSaysSoAndTheGapIsNoPeriod)
{
    constexpr double kCyclesPerSecond = 50; // --period 20
    ChildProcess simulator = startSimulator(bus, {"--sensors", "1,2", "--period", "20"});
    {
        BusReader reader(bus, health);
        ASSERT_TRUE(reader.feedUntil([&] { return health.snapshot().sensors[0].cycles.count >= 20; }));
    }

    health.setChannelLent(true);
    SensorHealthWindow window(stats);
    window.refreshNow();
    EXPECT_TRUE(window.showsChannelLent());
    EXPECT_EQ(verdictsOf(window)[0], "channel lent");
    EXPECT_EQ(window.table().item(0, 2)->text(), QString::fromUtf8("\u2014")) << "no rate while lent";
    {
        // While it is away, a monitor of our own sees fifty cycles go by: a gap of a second.
        SensorHealth monitored;
        BusReader monitor(bus, monitored);
        ASSERT_TRUE(monitor.feedUntil([&] { return monitored.snapshot().sensors[0].cycleStarts >= 50; }));
    }

    health.setChannelLent(false);
    BusReader reader(bus, health);
    ASSERT_TRUE(reader.feedUntil([&] {
        const HealthSnapshot snapshot = health.snapshot();
        return snapshot.sensors[0].periods.count >= 3 && snapshot.sensors[1].periods.count >= 3;
    }));
    window.refreshNow();
    EXPECT_FALSE(window.showsChannelLent());
    for (int row : {0, 1})
        EXPECT_GT(window.rows()[row].cyclesPerSecond, kCyclesPerSecond / 2) << "sensor " << row + 1;
}

} // namespace
