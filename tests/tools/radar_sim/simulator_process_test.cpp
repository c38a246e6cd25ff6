// The simulator as a separate process on a private virtual bus, read and commanded through a
// CAN channel the way the tools do it.

#include "child_process.h"
#include "scoped_channel_config.h"
#include "temp_dir.h"

#include "canl2/canl2.h"
#include "protocol/handshake.h"
#include "platform/event.h"
#include "radar/decoder.h"
#include "protocol/object_message.h"
#include "tools/radar_sim/random.h"
#include "tools/radar_sim/scenario.h"
#include "unique_name.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

using namespace radar_sim;

namespace {

// Hang guards only; on a quiet machine everything takes a fraction of them.
constexpr int kTimeoutMs = 60000;

// The simulator with these arguments, its standard output and error in sim.out and sim.err of
// `directory`.
std::unique_ptr<ChildProcess> startInFolder(std::vector<std::string> args, const std::filesystem::path& directory)
{
    // The simulator's path goes first, as the program itself, ahead of the options.
    args.insert(args.begin(), KELVANORE_RADAR_SIM_PATH);
    ChildOptions options;
    options.output = ChildStream::file((directory / "sim.out").string());
    options.error = ChildStream::file((directory / "sim.err").string());
    return std::make_unique<ChildProcess>(args, options);
}

// The wait status at the end (within the hang guard), or -1.
int waitForExit(ChildProcess& child)
{
    // Callers decode the result with WIFEXITED and WEXITSTATUS.
    return child.waitForEnd(kTimeoutMs) ? child.rawStatus() : -1;
}

// One frame as readUntil keeps it. Its kind tells standard data, extended data and remote frames
// apart, as framesOf and the fault test rely on.
struct Received {
    int kind = 0; // CANL2_read_ac result
    std::uint32_t id = 0;
    int length = 0;
    std::array<std::uint8_t, 8> data{};
};

// Formats an identifier as "0x" followed by uppercase hex, for failure messages.
std::string hex(std::uint32_t id)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", id);
    return text;
}

// A private bus per test, one channel on it, and the simulator joining the same bus.
class SimulatorOnBus : public testing::Test {
protected:
    void SetUp() override
    {
        // A unique bus name keeps tests that run in parallel, and their simulators, from hearing
        // each other.
        m_bus = uniqueName("simtest");
        // Channels are held by name across processes, so the channel is private too.
        m_config.emplace(m_folder.path(), "channels.conf",
                         "virtual  " + m_bus + "  " + m_bus + "  0  0  1  fifo=65536\n");

        // The test's channel is opened before any simulator starts, so it receives from the first
        // frame on; the best-CT report sent at start is expected first.
        ASSERT_EQ(INIL2_initialize_channel(&m_handle, m_bus.c_str()), 0) << canl2::lastErrorText();
        FifoModeConfig fifo{};
        // Every FIFO setting is -1, and the event is attached so that readUntil can sleep on it
        // between empty reads.
        for (auto& setting : fifo.settings)
            setting = -1;
        fifo.event = &m_event;
        ASSERT_EQ(CANL2_initialize_fifo_mode(m_handle, &fifo), 0) << canl2::lastErrorText();
    }

    void TearDown() override
    {
        // The channel is closed only if a handle was obtained.
        if (m_handle >= 0)
            INIL2_close_channel(m_handle);
    }

    void startSimulator(std::vector<std::string> args)
    {
        // Every simulator joins this test's private bus; the test's own options follow.
        args.insert(args.begin(), {"--bus", m_bus});
        m_sim = startInFolder(args, m_directory);
    }

    // The simulator's standard output and error so far.
    std::string simulatorOutput() const { return readWholeFile(m_folder.file("sim.out")); }
    std::string simulatorErrors() const { return readWholeFile(m_folder.file("sim.err")); }

    // Reads until `done` says so over everything received so far; fails the test on the hang guard.
    void readUntil(const std::function<bool(const std::vector<Received>&)>& done)
    {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
        // The condition is checked before each read, so a condition that is already true returns
        // without reading. It sees every frame since the test began, or since m_received was last
        // cleared.
        while (!done(m_received)) {
            ReceiveRecord record{};
            const int kind = CANL2_read_ac(m_handle, &record);
            // A negative result is a read error; the assertion ends the test.
            ASSERT_GE(kind, 0) << canl2::lastErrorText();
            // A result of 0 means no frame is waiting. The deadline is checked, then the loop
            // sleeps on the event for at most 200 ms, so a missed signal costs no more than that.
            if (kind == 0) {
                ASSERT_LT(std::chrono::steady_clock::now(), giveUp)
                    << "gave up after " << m_received.size() << " frames; simulator said: " << simulatorErrors();
                platform::waitFor(m_event, 200);
                continue;
            }
            Received r;
            r.kind = kind;
            r.id = record.identifier;
            r.length = record.dataLength;
            std::copy_n(record.data, 8, r.data.begin());
            m_received.push_back(r);
        }
    }

    void send(std::uint32_t id, std::array<std::uint8_t, 8> data)
    {
        // Always a standard-format frame with 8 data bytes.
        ASSERT_EQ(CANL2_send_data(m_handle, id, canl2::kFormatStandard, 8, data.data()), 0) << canl2::lastErrorText();
    }

    void stopSimulatorCleanly()
    {
        // SIGTERM must end the program with exit code 0. A death by signal or any other code fails
        // the test, and the failure shows the simulator's stderr.
        m_sim->signal(SIGTERM);
        const int status = waitForExit(*m_sim);
        ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
        EXPECT_EQ(WEXITSTATUS(status), 0) << simulatorErrors();
    }

    std::vector<Received> framesOf(std::uint32_t block) const
    {
        std::vector<Received> frames;
        for (const Received& r : m_received)
            if (r.kind == canl2::kStdData && (r.id & 0x7F0) == block)
                frames.push_back(r);
        return frames;
    }

    TempDir m_folder;
    std::filesystem::path m_directory{m_folder.path()};
    std::string m_bus;
    // Optional, because the configuration can be built only in SetUp, once the bus name is known.
    std::optional<ScopedChannelConfig> m_config;
    CanHandle m_handle = -1;
    // With automatic reset, each wait consumes one signal.
    platform::Event m_event{platform::ResetMode::Automatic};
    std::unique_ptr<ChildProcess> m_sim;
    // Every frame read so far, in arrival order; the conditions, framesOf and the index helpers
    // all work on it.
    std::vector<Received> m_received;
};

// The objects `frames` must carry: `cycles` cycles of the sensor's scenario, message k of each
// carrying slot k, all in the block given.
void expectCycles(const std::vector<Received>& frames, std::uint32_t block, SensorScenario& scenario, int cycles)
{
    // The block must hold exactly cycles × objects frames, with none lost and none extra.
    ASSERT_EQ(frames.size(), static_cast<std::size_t>(cycles * scenario.objectCount())) << "block " << hex(block);
    std::size_t next = 0;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        // The scenario advances in step with the frames, so it must be fresh and built with the
        // simulator's seed, sensor and period.
        for (const ObjectReport& meant : scenario.nextCycle()) {
            const Received& r = frames[next++];
            // Slot k of a cycle goes on block + k; for example, slot 1 of sensor 2 goes on 0x321.
            ASSERT_EQ(r.id, block + static_cast<std::uint32_t>(meant.objectIndex)) << "cycle " << cycle;
            ASSERT_EQ(r.length, 8);
            CanRecord record{};
            record.id = r.id;
            std::copy(r.data.begin(), r.data.end(), record.data);
            const TargetRecord t = DecodeRecord(record);
            // What arrives decodes to what the sensor meant, within half a step of each field.
            EXPECT_EQ(t.objectIndex, meant.objectIndex);
            EXPECT_NEAR(t.radius, meant.radius, 0.125) << "cycle " << cycle;
            EXPECT_NEAR(t.angle, meant.angle, 0.5) << "cycle " << cycle;
            EXPECT_NEAR(t.x, meant.x, 0.125) << "cycle " << cycle;
            EXPECT_NEAR(t.y, meant.y, 0.125) << "cycle " << cycle;
            EXPECT_NEAR(t.relativeSpeed, meant.relativeSpeed, 0.25) << "cycle " << cycle;
            EXPECT_EQ(t.signalLevel, meant.signalLevel) << "cycle " << cycle;
            EXPECT_EQ(t.appearanceStatus, meant.appearanceStatus ? 1 : 0);
            EXPECT_EQ(t.triggerEvent, meant.triggerEvent);
            // No simulated object sets the detection flag.
            EXPECT_EQ(t.detectionFlag, 0);
        }
    }
}

TEST_F(SimulatorOnBus, CyclesArriveInOrderInEachSensorsBlockAndDecodeToTheMeantObjects)
{
    // 12 cycles at 10 ms with three objects and all nine default sensors gives 9 × 12 × 3 = 324
    // object frames.
    constexpr int kCycles = 12, kObjects = 3, kPeriodMs = 10;
    constexpr std::uint64_t kSeed = 77;
    const auto log = m_directory / "run.log";
    startSimulator({"--seed", std::to_string(kSeed), "--objects", std::to_string(kObjects), "--period",
                    std::to_string(kPeriodMs), "--count", std::to_string(kCycles), "--log", log.string(), "--quiet"});
    readUntil([&](const std::vector<Received>& r) {
        // Counts everything except the best-CT report 0x12C, which may come more than once.
        return std::count_if(r.begin(), r.end(), [](const Received& f) { return f.id != 0x12C; }) >= 9 * kCycles * kObjects;
    });
    const int status = waitForExit(*m_sim);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << simulatorErrors();
    // Everything in the log was sent, so it all arrives (a slow run may bring a second best-CT report).
    std::vector<std::string> logLines;
    {
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);)
            logLines.push_back(line);
    }
    // The program can exit before its last frames are read, so reading continues until as many
    // frames have arrived as the log has lines.
    readUntil([&](const std::vector<Received>& r) { return r.size() >= logLines.size(); });
    // Equality also means nothing arrived that the log does not hold.
    ASSERT_EQ(m_received.size(), logLines.size());

    for (int n = 1; n <= 9; ++n) {
        SCOPED_TRACE("sensor " + std::to_string(n));
        SensorScenario scenario(kSeed, n, kObjects, kPeriodMs / 1000.0);
        // Sensor n's block is 0x300 + 16 × n, for example 0x390 for sensor 9, with the objects of
        // scenario (seed, n).
        expectCycles(framesOf(0x300 + 16 * n), 0x300 + 16 * n, scenario, kCycles);
    }
    const Received& first = m_received.front();
    EXPECT_EQ(first.id, 0x12Cu); // the best-CT report goes out at start
    EXPECT_EQ(first.data[0], 0);
    EXPECT_EQ(first.data[1], kPeriodMs);
    for (const Received& r : m_received)
        EXPECT_TRUE(r.id == 0x12C || (r.id >= 0x310 && r.id <= 0x39F)) << hex(r.id);

    // The log holds the same frames in candump -l form, in the order sent.
    for (std::size_t i = 0; i < logLines.size(); ++i) {
        const Received& r = m_received[i];
        char expectedTail[64];
        // Builds the expected end of the line: the bus, the identifier as three hex digits, '#'
        // and the data bytes as uppercase pairs. For example, 0x321 with bytes 01 0A gives
        // "321#010A".
        int used = std::snprintf(expectedTail, sizeof expectedTail, " %s %03X#", m_bus.c_str(), r.id);
        for (int b = 0; b < r.length; ++b)
            used += std::snprintf(expectedTail + used, sizeof expectedTail - used, "%02X", r.data[b]);
        const std::string& line = logLines[i];
        ASSERT_EQ(line.front(), '(') << line;
        // The text inside the parentheses is not compared; only the opening '(' is checked.
        ASSERT_EQ(line.substr(line.find(')') + 1), expectedTail);
    }
}

TEST_F(SimulatorOnBus, InjectedFaultsArriveAsTheToolsWillSeeThem)
{
    // One sensor, two objects: after every cycle a stray frame, every second cycle without its start.
    startSimulator({"--sensors", "2", "--objects", "2", "--period", "5", "--count", "4", "--stray", "1",
                    "--drop-cycle-start", "2", "--unscaled", "--quiet"});
    // Four cycles of two objects, minus two dropped starts, leaves 6 object frames, plus 4 stray
    // frames.
    readUntil([](const std::vector<Received>& r) {
        return std::count_if(r.begin(), r.end(), [](const Received& f) { return f.id != 0x12C; }) >= 6 + 4;
    });
    const int status = waitForExit(*m_sim);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << simulatorErrors();

    std::vector<std::pair<int, std::uint32_t>> seen;
    for (const Received& r : m_received)
        if (r.id != 0x12C)
            seen.emplace_back(r.kind, r.id);
    // Each cycle brings a different stray: 0x3A0 above sensor 9's block, 0x300 below sensor 1's,
    // an extended frame, and a remote frame on sensor 1's start identifier 0x310. The starts 0x320
    // are missing in cycles 2 and 4.
    const std::vector<std::pair<int, std::uint32_t>> expected = {
        {canl2::kStdData, 0x320}, {canl2::kStdData, 0x321}, {canl2::kStdData, 0x3A0},
        {canl2::kStdData, 0x321}, {canl2::kStdData, 0x300},
        {canl2::kStdData, 0x320}, {canl2::kStdData, 0x321}, {canl2::kExtData, 0x18FF0310},
        {canl2::kStdData, 0x321}, {canl2::kStdRemote, 0x310},
    };
    EXPECT_EQ(seen, expected);
    // With --unscaled, byte 7 of every object frame is 1.
    for (const Received& r : framesOf(0x320))
        EXPECT_EQ(r.data[7], 1) << "unscaled";
}

// The position `frame` carries matches the object meant, within half a step.
bool carries(const Received& frame, const ObjectReport& meant)
{
    // Only the slot index and the position are compared, which is enough to tell which sender a
    // frame came from.
    CanRecord record{};
    record.id = frame.id;
    std::copy(frame.data.begin(), frame.data.end(), record.data);
    const TargetRecord t = DecodeRecord(record);
    return t.objectIndex == meant.objectIndex && std::abs(t.x - meant.x) <= 0.125 && std::abs(t.y - meant.y) <= 0.125;
}

TEST_F(SimulatorOnBus, DuplicateIdSendsASecondSensorsCyclesInTheSameBlock)
{
    constexpr int kCycles = 5, kObjects = 2, kPeriodMs = 30;
    constexpr std::uint64_t kSeed = 9;
    startSimulator({"--sensors", "3", "--duplicate-id", "3", "--seed", std::to_string(kSeed), "--objects",
                    std::to_string(kObjects), "--period", std::to_string(kPeriodMs), "--count", std::to_string(kCycles),
                    "--quiet"});
    // Both senders use block 0x330, so the test waits for twice one sensor's frames.
    readUntil([&](const std::vector<Received>&) { return framesOf(0x330).size() >= 2u * kCycles * kObjects; });
    const int status = waitForExit(*m_sim);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << simulatorErrors();

    // Each cycle is one of the two senders' next, each sender's in its own order: the sensor's own
    // scenario and one from streams of the copy's own.
    SensorScenario own(kSeed, 3, kObjects, kPeriodMs / 1000.0);
    // The copy's seed comes from streamSeed applied to the run's seed, the constant 0xD0B1 and
    // sensor 3; the simulator must derive it the same way for the frames to match.
    SensorScenario copy(streamSeed(kSeed, 0xD0B1, 3), 3, kObjects, kPeriodMs / 1000.0);
    std::vector<ObjectReport> ownNext = own.nextCycle(), copyNext = copy.nextCycle();
    int ownCycles = 0, copyCycles = 0;
    const std::vector<Received> frames = framesOf(0x330);
    ASSERT_EQ(frames.size(), 2u * kCycles * kObjects);
    // Frames are taken one cycle at a time. The two senders' cycles may interleave in any order,
    // but each sender's cycles must follow that sender's own sequence.
    for (std::size_t i = 0; i < frames.size(); i += kObjects) {
        ASSERT_EQ(frames[i].id, 0x330u) << "each cycle opens with its start";
        const auto matches = [&](const std::vector<ObjectReport>& meant) {
            for (int k = 0; k < kObjects; ++k)
                if (!carries(frames[i + k], meant[k]))
                    return false;
            return true;
        };
        // The own scenario is tried first, and a cycle that would match both is counted as the
        // sensor's own.
        if (matches(ownNext)) {
            ++ownCycles;
            ownNext = own.nextCycle();
        } else {
            ASSERT_TRUE(matches(copyNext)) << "cycle at frame " << i << " is neither sender's next";
            ++copyCycles;
            copyNext = copy.nextCycle();
        }
    }
    // Each sender must contribute all of its five cycles.
    EXPECT_EQ(ownCycles, kCycles);
    EXPECT_EQ(copyCycles, kCycles);
}

TEST_F(SimulatorOnBus, SilencedSensorsSendNoCyclesButTheProgramGoesOn)
{
    // --silent-after 0 silences both sensors from the start, yet the program must still run its
    // 1.2 s with --jitter 5 and exit with code 0.
    startSimulator({"--sensors", "1,2", "--silent-after", "0", "--jitter", "5", "--duration", "1.2"});
    // The first frame shows that the program is up on the bus.
    readUntil([](const std::vector<Received>& r) { return !r.empty(); });
    const int status = waitForExit(*m_sim);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << simulatorErrors();
    // Even with no cycles, a best-CT report 0x12C must arrive.
    readUntil([](const std::vector<Received>& r) {
        return std::count_if(r.begin(), r.end(), [](const Received& f) { return f.id == 0x12C; }) >= 1;
    });
    EXPECT_TRUE(framesOf(0x310).empty());
    EXPECT_TRUE(framesOf(0x320).empty());
}

TEST_F(SimulatorOnBus, BootCodeSidCommandMovesTheAddressedSensorAndBringsAVerifiedHandshake)
{
    constexpr std::uint64_t kSeed = 5;
    // Sensors 3 and 5 use blocks 0x330 and 0x350; four frames each means two cycles of two
    // objects.
    startSimulator({"--sensors", "3,5", "--objects", "2", "--period", "10", "--seed", std::to_string(kSeed)});
    readUntil([&](const std::vector<Received>&) { return framesOf(0x330).size() >= 4 && framesOf(0x350).size() >= 4; });

    // A new SID outside 1 … 9 is refused and changes nothing; the next command is taken.
    send(0x152, {12, 0, 0, 0, 0, 0, 0, 0xFF});
    // 0x152 addresses SID 3, byte 0 holds the new SID 7, and byte 7 holds the 0xFF marker.
    send(0x152, {7, 0, 0, 0, 0, 0, 0, 0xFF});
    std::size_t handshakeAt = 0;
    readUntil([&](const std::vector<Received>& r) {
        // handshakeAt is one past the handshake's index, so 0 means "not found yet"; the scan
        // stops at the first handshake.
        for (std::size_t i = 0; i < r.size() && !handshakeAt; ++i)
            if (r[i].id == kHandshakeId)
                handshakeAt = i + 1;
        // The move counts as done once four frames of the new block 0x370 have come.
        return handshakeAt && framesOf(0x370).size() >= 4;
    });

    const Received& handshake = m_received[handshakeAt - 1];
    ASSERT_EQ(handshake.length, 8);
    std::uint8_t bytes[8];
    std::copy(handshake.data.begin(), handshake.data.end(), bytes);
    // The key in byte 1 must lie within the known key range.
    EXPECT_LT(bytes[1], kHandshakeKeyCount);
    EXPECT_EQ(verifyHandshake(handshake.id, bytes).kind, HandshakeVerdict::Kind::Succeeded);

    // After the handshake sensor 3 speaks only in block 0x370, continuing its own objects;
    // sensor 5 stays where it was.
    std::vector<Received> sensor3;
    for (std::size_t i = 0; i < m_received.size(); ++i) {
        const Received& r = m_received[i];
        // From the frame after the handshake on, nothing may come from the old block.
        if (i >= handshakeAt) {
            EXPECT_NE(r.id & 0x7F0, 0x330u) << "frame " << i;
        }
        if ((r.id & 0x7F0) == 0x330 || (r.id & 0x7F0) == 0x370)
            sensor3.push_back(r);
    }
    EXPECT_EQ(m_received.back().id & 0x7F0, 0x370u);
    SensorScenario scenario(kSeed, 3, 2, 0.01);
    // Frames of the old and new blocks together follow one unbroken scenario (seed, sensor 3, 2
    // objects, 10 ms), two frames per cycle. The condition i + 1 < size skips a trailing half
    // cycle.
    for (std::size_t i = 0; i + 1 < sensor3.size(); i += 2) {
        const auto meant = scenario.nextCycle();
        EXPECT_EQ(sensor3[i].data, encodeObject(meant[0])) << "cycle " << i / 2;
        EXPECT_EQ(sensor3[i + 1].data, encodeObject(meant[1])) << "cycle " << i / 2;
    }
    EXPECT_GE(framesOf(0x350).size(), 4u);

    stopSimulatorCleanly();
    // The refused SID 12 is reported on stderr and the accepted move on stdout.
    EXPECT_NE(simulatorErrors().find("SID 12"), std::string::npos) << simulatorErrors();
    EXPECT_NE(simulatorOutput().find("sensor 3: SID 3 -> 7"), std::string::npos) << simulatorOutput();
}

// Cycle starts of `block` in `frames` from index `from` on.
std::size_t cycleStartsFrom(const std::vector<Received>& frames, std::size_t from, std::uint32_t block)
{
    // from is clamped to the size, so a start past the end counts nothing instead of overrunning.
    return static_cast<std::size_t>(std::count_if(frames.begin() + static_cast<long>(std::min(from, frames.size())),
                                                  frames.end(), [&](const Received& f) {
                                                      // Only standard data frames on the block's first
                                                      // identifier, the cycle starts, are counted.
                                                      return f.kind == canl2::kStdData && f.id == block;
                                                  }));
}

// The index of the first standard data frame with this identifier at or after from, or
// frames.size() if there is none.
std::size_t indexOfFirst(const std::vector<Received>& frames, std::uint32_t id, std::size_t from = 0)
{
    for (std::size_t i = from; i < frames.size(); ++i)
        if (frames[i].kind == canl2::kStdData && frames[i].id == id)
            return i;
    return frames.size();
}

TEST_F(SimulatorOnBus, WithSidAfterResetTheFactorySidHoldsUntilSigusr1ThenTheSensorBootsOnItsNewSid)
{
    // Sensor 1 boots on factory SID 4, and --sid-after-reset holds any new SID back until a reset.
    startSimulator({"--sensors", "1", "--factory-sid", "4", "--sid-after-reset", "--objects", "1", "--period", "10"});
    readUntil([&](const std::vector<Received>&) { return framesOf(0x340).size() >= 3; });
    EXPECT_TRUE(framesOf(0x310).empty()) << "a fresh sensor sends on its factory SID only";

    // 0x153 addresses SID 4, the factory SID, and asks for SID 6.
    send(0x153, {6, 0, 0, 0, 0, 0, 0, 0xFF});
    readUntil([&](const std::vector<Received>& r) { return indexOfFirst(r, kHandshakeId) < r.size(); });
    const std::size_t handshakeAt = indexOfFirst(m_received, kHandshakeId);
    // Answered, but still on the old SID until the reset.
    readUntil([&](const std::vector<Received>& r) { return cycleStartsFrom(r, handshakeAt, 0x340) >= 5; });
    EXPECT_EQ(indexOfFirst(m_received, 0x360), m_received.size());

    // SIGUSR1 brings the reset that the pending SID waits for.
    m_sim->signal(SIGUSR1);
    readUntil([&](const std::vector<Received>& r) { return cycleStartsFrom(r, handshakeAt, 0x360) >= 3; });
    const std::size_t movedAt = indexOfFirst(m_received, 0x360);
    // Counting from the first 0x360 frame, no cycle may start on 0x340.
    EXPECT_EQ(cycleStartsFrom(m_received, movedAt, 0x340), 0u) << "the old block is silent after the reset";
    stopSimulatorCleanly();
    EXPECT_NE(simulatorOutput().find("sensor 1: SID 4 -> 6 at the next reset"), std::string::npos) << simulatorOutput();
    EXPECT_NE(simulatorOutput().find("sensor 1: reset, now SID 6, block 0x360"), std::string::npos) << simulatorOutput();
}

TEST_F(SimulatorOnBus, ResetAfterMovesTheSensorByItselfAndNoAnswerIgnoresTheCommand)
{
    // With --reset-after 50, the sensor resets by itself, so the move happens without SIGUSR1.
    startSimulator({"--sensors", "2", "--reset-after", "50", "--objects", "1", "--period", "10", "--quiet"});
    readUntil([&](const std::vector<Received>&) { return framesOf(0x320).size() >= 2; });
    // 0x151 addresses SID 2 and asks for SID 8, whose block is 0x380.
    send(0x151, {8, 0, 0, 0, 0, 0, 0, 0xFF});
    readUntil([&](const std::vector<Received>&) { return framesOf(0x380).size() >= 2; });
    const std::size_t handshakeAt = indexOfFirst(m_received, kHandshakeId);
    const std::size_t movedAt = indexOfFirst(m_received, 0x380);
    // The handshake must come before the first frame of the new block.
    EXPECT_LT(handshakeAt, movedAt);
    EXPECT_EQ(cycleStartsFrom(m_received, movedAt, 0x320), 0u);
    stopSimulatorCleanly();

    // Cleared so that the second run's frames are not mixed with the first; the indices below
    // count from here.
    m_received.clear();
    startSimulator({"--sensors", "5", "--no-answer", "--objects", "1", "--period", "10"});
    readUntil([&](const std::vector<Received>&) { return framesOf(0x350).size() >= 2; });
    send(0x154, {1, 0, 0, 0, 0, 0, 0, 0xFF});
    // Frames before this index may predate the command, so only later cycle starts count.
    const std::size_t sentAt = m_received.size();
    // Twenty cycles at 10 ms, about 200 ms, during which neither a handshake nor a move may
    // appear.
    readUntil([&](const std::vector<Received>& r) { return cycleStartsFrom(r, sentAt, 0x350) >= 20; });
    EXPECT_EQ(indexOfFirst(m_received, kHandshakeId), m_received.size());
    // The requested SID 1 would use block 0x310, which must stay silent.
    EXPECT_TRUE(framesOf(0x310).empty());
    stopSimulatorCleanly();
    EXPECT_NE(simulatorOutput().find("not answered (--no-answer)"), std::string::npos) << simulatorOutput();
}

// One case: the --bad-handshake argument and the verdict that verifyHandshake must give for it.
struct SpoiledHandshake {
    const char* kind;
    HandshakeVerdict::Kind verdict;
};

// Prints the kind, so a failing case is named instead of shown as raw bytes.
void PrintTo(const SpoiledHandshake& c, std::ostream* os)
{
    *os << c.kind;
}

class SpoiledHandshakes : public SimulatorOnBus, public testing::WithParamInterface<SpoiledHandshake> {};

TEST_P(SpoiledHandshakes, FailTheCheckTheWayAsked)
{
    startSimulator({"--sensors", "9", "--objects", "1", "--period", "10", "--bad-handshake", GetParam().kind, "--quiet"});
    readUntil([&](const std::vector<Received>&) { return !framesOf(0x390).empty(); });
    // 0x158 addresses SID 9 and asks for SID 1.
    send(0x158, {1, 0, 0, 0, 0, 0, 0, 0xFF});
    // Waits until the latest frame is the handshake, so that back() is the answer.
    readUntil([](const std::vector<Received>& r) { return !r.empty() && r.back().id == kHandshakeId; });
    std::uint8_t bytes[8];
    std::copy(m_received.back().data.begin(), m_received.back().data.end(), bytes);
    EXPECT_EQ(verifyHandshake(kHandshakeId, bytes).kind, GetParam().verdict);
    stopSimulatorCleanly();
}

INSTANTIATE_TEST_SUITE_P(Kinds, SpoiledHandshakes,
                         testing::Values(SpoiledHandshake{"checksum", HandshakeVerdict::Kind::ChecksumError},
                                         SpoiledHandshake{"answer", HandshakeVerdict::Kind::Failed}),
                         [](const testing::TestParamInfo<SpoiledHandshake>& info) { return std::string(info.param.kind); });

TEST_F(SimulatorOnBus, SigintStopsCleanlyAndStatusLinesCountFramesPerSensor)
{
    startSimulator({"--sensors", "1,4", "--objects", "2", "--period", "10"});
    // The status line comes once a second; wait for two of them.
    auto statusLines = [&] {
        std::vector<std::string> lines;
        std::istringstream out(simulatorOutput());
        for (std::string line; std::getline(out, line);)
            if (line.find("frames/s") != std::string::npos)
                lines.push_back(line);
        return lines;
    };
    // The received frames are ignored here; reading only paces the wait until two status lines
    // exist.
    readUntil([&](const std::vector<Received>&) { return statusLines().size() >= 2; });
    // SIGINT must end the program as SIGTERM does: exit code 0 and a final summary line.
    m_sim->signal(SIGINT);
    const int status = waitForExit(*m_sim);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string out = simulatorOutput();
    EXPECT_NE(out.find("seed "), std::string::npos) << out;
    EXPECT_NE(out.find("frames/s S1:"), std::string::npos) << out;
    EXPECT_NE(out.find(" S4:"), std::string::npos) << out;
    EXPECT_NE(out.find("frames sent in"), std::string::npos) << out;

    // Each line counts its own second: all of them together never exceed the frames sent in all.
    unsigned long long perSecond = 0;
    for (const std::string& line : statusLines()) {
        // The fields after "frames/s" have the form "S<n>:<count>", and the count after each colon
        // is summed.
        std::istringstream fields(line.substr(line.find("frames/s") + 8));
        for (std::string field; fields >> field;)
            perSecond += std::stoull(field.substr(field.find(':') + 1));
    }
    const std::string prefix = "kelvanore-radar-sim: ";
    // The total is the number that follows the last program prefix before " frames sent in".
    const auto sent = out.rfind(prefix, out.find(" frames sent in"));
    ASSERT_NE(sent, std::string::npos) << out;
    const unsigned long long total = std::stoull(out.substr(sent + prefix.size()));
    EXPECT_LE(perSecond, total) << out;
}

TEST(SimulatorProgram, HelpAndBadOptions)
{
    TempDir folder;
    {
        // --help exits with code 0 and prints the usage text to stdout, including the "--socketcan
        // IFACE" line.
        const auto help = startInFolder({"--help"}, folder.path());
        const int status = waitForExit(*help);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_NE(readWholeFile(folder.file("sim.out")).find("--socketcan IFACE"), std::string::npos);
    }
    {
        // 12 objects is refused; a bad option exits with code 2 and names the option on stderr.
        const auto bad = startInFolder({"--objects", "12"}, folder.path());
        const int status = waitForExit(*bad);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2);
        const std::string errors = readWholeFile(folder.file("sim.err"));
        EXPECT_NE(errors.find("--objects"), std::string::npos) << errors;
    }
}

} // namespace
