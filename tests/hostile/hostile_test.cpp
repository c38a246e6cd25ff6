// Hostile inputs against the whole system: malformed logs, truncated or impossible scripts,
// identifiers outside the sensor blocks, data lengths over 8, bus-off storms, a channel closed
// under the reader, a simulator killed mid-send, a second Test Tool. Each gets a clear error,
// nothing that was good is lost and nothing crashes.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "canl2/canl2.h"
#include "hostile_support.h"
#include "platform/event.h"
#include "radar/target_store.h"
#include "unique_name.h"

using namespace std::string_literals;

namespace {

std::string stdData(unsigned id, unsigned firstByte = 0)
{
    char line[80];
    std::snprintf(line, sizeof line, "std-data 0x%03X 8 %02X 8A 24 88 94 3C B4 00\n", id, firstByte & 0xFF);
    return line;
}

// Channel and bus names of this test process alone: channels are locked by name across processes,
// and ctest runs several test processes at once.
std::string privateName(const std::string& purpose) { return nameOfThisProcess("hostile-" + purpose); }

// The configuration text with every "CHANNEL" made this process's own channel name.
std::string withPrivateChannel(std::string text)
{
    for (std::size_t at; (at = text.find("CHANNEL")) != std::string::npos;)
        text.replace(at, 7, privateName("channel"));
    return text;
}

// Identifiers of the standard frames of a candump log, in order ("(time) bus 314#288A...").
std::vector<std::uint32_t> loggedIds(const std::string& path)
{
    std::vector<std::uint32_t> ids;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        const auto space = line.rfind(' ');
        const auto hash = line.find('#', space);
        if (space != std::string::npos && hash == space + 4)
            ids.push_back(static_cast<std::uint32_t>(std::stoul(line.substr(space + 1, 3), nullptr, 16)));
    }
    return ids;
}

std::vector<std::uint32_t> ofSensor(const std::vector<std::uint32_t>& ids, int sensor)
{
    std::vector<std::uint32_t> chosen;
    for (std::uint32_t id : ids)
        if (sensorOfId(id) == sensor)
            chosen.push_back(id);
    return chosen;
}

std::vector<std::uint32_t> idsOf(const std::vector<CanRecord>& records)
{
    std::vector<std::uint32_t> ids;
    for (const CanRecord& record : records)
        ids.push_back(record.id);
    return ids;
}

// ---------------------------------------------------------------------------------------------
// Bus traffic and scripts through the Test Tool's reader and processing object.

struct TrafficCase {
    const char* name;
    std::string script;           // of the one scripted channel
    std::string box;              // the channel is refused with a box of this text; empty: it opens
    std::vector<std::uint32_t> decodedIds; // every record handed to ProcessPkt, in order
    int sensor1Records;           // records in sensor 1's summary frame afterwards; -1: not checked
};

TrafficCase busOffStorm()
{
    TrafficCase c{"BusOffStormBetweenEveryFrameLosesNoFrame", "await-send\n", "", {}, -1};
    for (unsigned i = 0; i < 100; ++i) {
        const unsigned id = 0x310 + i % 8;
        c.script += stdData(id, i);
        c.decodedIds.push_back(id);
        for (int storm = 0; storm < 100; ++storm)
            c.script += "bus-state 3\nerror-frame\n";
        c.script += "bus-state 0\n";
    }
    c.sensor1Records = 4; // the last cycle: 0x310 ... 0x313 of frames 96 ... 99
    return c;
}

TrafficCase foreignIdentifiers()
{
    // Frames outside 0x310 ... 0x39F reach the decoder; it skips them and keeps every radar record.
    TrafficCase c{"IdentifiersOutsideTheSensorBlocksCostOnlyThemselves", "await-send\n", "", {}, 4};
    for (unsigned id : {0x310u, 0x000u, 0x311u, 0x300u, 0x30Fu, 0x312u, 0x3A0u, 0x3F5u, 0x7FFu, 0x12Cu, 0x313u}) {
        c.script += stdData(id);
        c.decodedIds.push_back(id);
    }
    return c;
}

const TrafficCase kTrafficCases[] = {
    busOffStorm(),
    foreignIdentifiers(),
    {"ScriptCutOffMidLineIsRefusedAtOpen", "await-send\nstd-data 0x310 8 28 8A", "INIL2_initialize_channel failed",
     {}, -1},
    {"DataLengthOverEightIsRefusedAtOpen", "std-data 0x310 9 01 02 03 04 05 06 07 08 09\n",
     "INIL2_initialize_channel failed", {}, -1},
};

void PrintTo(const TrafficCase& c, std::ostream* out) { *out << c.name; }

class HostileTraffic : public testing::TestWithParam<TrafficCase> {
protected:
    void SetUp() override { resetTargetStore(); }
    void TearDown() override { resetTargetStore(); }
};

TEST_P(HostileTraffic, ClearErrorAndEveryGoodFrameDecoded)
{
    const TrafficCase& c = GetParam();
    TempDir folder;
    folder.write("script.txt", c.script);
    ScopedChannelConfig config(folder.path(), "channels.conf",
                               withPrivateChannel("scripted CHANNEL script.txt 1 0 1\n"));
    MessageBoxRecorder boxes;

    Acquisition acquisition;
    ASSERT_EQ(acquisition.initResult(), 0); // a channel that cannot be held leaves a reader without a thread
    EXPECT_EQ(acquisition.reader().threadRunning(), c.box.empty()) << "last CAN error: " << canl2::lastErrorText();
    if (c.box.empty()) {
        ASSERT_TRUE(acquisition.running());
        acquisition.releaseScriptedFrames();
        ASSERT_TRUE(acquisition.waitForDecoded(c.decodedIds.size()))
            << acquisition.decoded().size() << " of " << c.decodedIds.size() << " records decoded";
    }
    const ReaderCounters counters = acquisition.reader().counters();
    acquisition.stop();

    EXPECT_EQ(idsOf(acquisition.decoded()), c.decodedIds);
    EXPECT_EQ(counters.framesDropped, 0u);
    if (c.sensor1Records >= 0) {
        EXPECT_EQ(g_summaryFrames[0].targets.size(), static_cast<std::size_t>(c.sensor1Records));
    }
    if (c.box.empty())
        EXPECT_TRUE(boxes.texts().empty());
    else
        EXPECT_EQ(boxes.texts(), std::vector<std::string>{c.box});
}

INSTANTIATE_TEST_SUITE_P(Table, HostileTraffic, testing::ValuesIn(kTrafficCases),
                         [](const testing::TestParamInfo<TrafficCase>& info) { return info.param.name; });

TEST(HostileChannel, ClosedUnderTheReaderEndsTheReadsWithAnErrorAndTheStopStaysPrompt)
{
    resetTargetStore();
    TempDir folder;
    folder.write("script.txt", "await-send\n" + stdData(0x310) + stdData(0x311));
    ScopedChannelConfig config(folder.path(), "channels.conf",
                               withPrivateChannel("scripted CHANNEL script.txt 1 0 1\n"));
    MessageBoxRecorder boxes;
    Acquisition acquisition;
    ASSERT_TRUE(acquisition.running());
    acquisition.releaseScriptedFrames();
    ASSERT_TRUE(acquisition.waitForDecoded(2));

    // Another part of the program (or a second handle's owner) closes the channel the reader uses.
    ASSERT_EQ(INIL2_close_channel(acquisition.reader().channelHandle()), 0);
    ASSERT_TRUE(waitUntil([&] { return acquisition.reader().counters().readErrors >= 1; }));

    acquisition.reader().Stop();
    EXPECT_TRUE(waitUntil([&] { return !acquisition.reader().threadRunning(); }))
        << "the reader thread did not end after its channel was closed and it was stopped";
    acquisition.stop();
    EXPECT_EQ(acquisition.decoded().size(), 2u);
    EXPECT_TRUE(boxes.texts().empty());
    resetTargetStore();
}

TEST(HostileChannel, DataLengthOverEightIsRefusedBySendAndNothingGoesOut)
{
    TempDir folder;
    const std::string bus = privateName("dlc"), a = privateName("a"), b = privateName("b");
    ScopedChannelConfig config(folder.path(), "channels.conf",
                               "virtual " + a + " " + bus + " 0 0 1\nvirtual " + b + " " + bus + " 0 0 2\n");
    CanHandle sender = -1, receiver = -1;
    ASSERT_EQ(INIL2_initialize_channel(&sender, a.c_str()), 0);
    ASSERT_EQ(INIL2_initialize_channel(&receiver, b.c_str()), 0);
    platform::Event framesWaiting(platform::ResetMode::Automatic);
    FifoModeConfig fifo{};
    for (auto& setting : fifo.settings)
        setting = -1;
    fifo.event = &framesWaiting;
    ASSERT_EQ(CANL2_initialize_fifo_mode(receiver, &fifo), 0);

    const std::uint8_t data[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(CANL2_send_data(sender, 0x310, canl2::kFormatStandard, 9, data), canl2::kErrorArgument);
    EXPECT_EQ(CANL2_send_data(sender, 0x310, canl2::kFormatStandard, -1, data), canl2::kErrorArgument);
    ASSERT_EQ(CANL2_send_data(sender, 0x311, canl2::kFormatStandard, 8, data), 0);

    // The first thing on the bus is the good frame.
    ASSERT_TRUE(platform::waitFor(framesWaiting, 30000).signaled());
    ReceiveRecord record{};
    ASSERT_EQ(CANL2_read_ac(receiver, &record), canl2::kStdData);
    EXPECT_EQ(record.identifier, 0x311u);
    EXPECT_EQ(record.dataLength, 8);
    EXPECT_EQ(INIL2_close_channel(sender), 0);
    EXPECT_EQ(INIL2_close_channel(receiver), 0);
}

TEST(HostileSimulator, KilledMidSendLeavesTheBusToTheNextAndItsFramesAllArrive)
{
    resetTargetStore();
    TempDir folder;
    const std::string bus = privateName("sim");
    ScopedChannelConfig config(folder.path(), "channels.conf",
                               withPrivateChannel("virtual CHANNEL " + bus + " 0 0 1\n"));
    MessageBoxRecorder boxes;
    Acquisition acquisition;
    ASSERT_TRUE(acquisition.running());

    ChildProcess first =
        startInBackground({KELVANORE_RADAR_SIM, "--bus", bus, "--sensors", "1", "--rate", "max", "--quiet"});
    ASSERT_TRUE(acquisition.waitForDecoded(1000));
    first.kill();

    const std::string log = folder.file("second.log");
    ChildProcess second = startInBackground({KELVANORE_RADAR_SIM, "--bus", bus, "--sensors", "9", "--objects", "8",
                                             "--count", "50", "--rate", "max", "--quiet", "--log", log});
    ASSERT_EQ(second.wait(), 0);

    // What the second simulator logged as sent (not its other reports, e.g. 0x12C), in order.
    const std::vector<std::uint32_t> sent = ofSensor(loggedIds(log), 9);
    ASSERT_EQ(sent.size(), 400u);
    const auto fromSensor9 = [&] { return ofSensor(idsOf(acquisition.decoded()), 9); };
    EXPECT_TRUE(waitUntil([&] { return fromSensor9().size() >= sent.size(); }));
    acquisition.stop();
    EXPECT_EQ(fromSensor9(), sent);
    EXPECT_TRUE(boxes.texts().empty());
    resetTargetStore();
}

#ifdef KELVANORE_TEST_TOOL
TEST(HostileSecondInstance, CannotTakeTheChannelAndTheFirstLosesNothing)
{
    resetTargetStore();
    TempDir folder;
    const std::string bus = privateName("two");
    ScopedChannelConfig config(folder.path(), "channels.conf",
                               withPrivateChannel("virtual CHANNEL " + bus + " 0 0 1\n"));
    MessageBoxRecorder boxes;
    Acquisition first; // the running Test Tool's acquisition
    ASSERT_TRUE(first.running());

    // The second Test Tool finds the only channel held; it shows its box (offscreen, nobody
    // confirms it) and must disturb nothing meanwhile.
    std::filesystem::create_directory(folder.file("log"));
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("KELVANORE_TERMINAL", "none", 1);
    ChildProcess second = startInBackground({KELVANORE_TEST_TOOL}, folder.file(""));
    const std::string log = folder.file("sim.log");
    ChildProcess simulator = startInBackground({KELVANORE_RADAR_SIM, "--bus", bus, "--sensors", "4", "--objects", "8",
                                                "--count", "100", "--period", "20", "--quiet", "--log", log});
    ASSERT_EQ(simulator.wait(), 0);

    const std::vector<std::uint32_t> sent = ofSensor(loggedIds(log), 4);
    ASSERT_EQ(sent.size(), 800u);
    const auto fromSensor4 = [&] { return ofSensor(idsOf(first.decoded()), 4); };
    EXPECT_TRUE(waitUntil([&] { return fromSensor4().size() >= sent.size(); }));
    EXPECT_EQ(fromSensor4(), sent);
    EXPECT_TRUE(second.running()) << "the second Test Tool ended or crashed";
    second.kill();

    // The first still holds the channel.
    CanHandle handle = -1;
    EXPECT_EQ(INIL2_initialize_channel(&handle, privateName("channel").c_str()), canl2::kErrorChannelInUse);
    first.stop();
    EXPECT_TRUE(boxes.texts().empty());
    resetTargetStore();
}
#endif

// ---------------------------------------------------------------------------------------------
// A recorded log with hostile lines through kelvanore-decode.

struct LogCase {
    const char* name;
    std::string log;
    int status;                    // exit status of kelvanore-decode
    std::size_t rows;              // CSV rows after the header
    std::vector<int> reportedLines; // line numbers reported as malformed
};

std::string goodLine(int n) { return "(1700000000.00" + std::to_string(1000 + n) + ") can0 310#288A2488943CB400"; }

const LogCase kLogCases[] = {
    {"MalformedLinesAmongGoodOnesLoseNoGoodLine",
     goodLine(1) + "\n" + "(1700000000.000200) can0 310#288A2\n" + goodLine(2) + "\n" +
         "(1700000000.000300) can0 310#001122334455667788\n" + goodLine(3) + "\n" + "1700000000.000400 can0 311#00\n" +
         goodLine(4) + "\n" + "(1700000000.000500) can0 31\0" "1#00\n"s + goodLine(5) + "\n" +
         std::string(70000, 'x') + "\n" + goodLine(6) + "\r\n" + "(1700000000.0007",
     2, 6, {2, 4, 6, 8, 10, 12}},
    {"BinaryGarbageIsOneMessageNotOnePerLine",
     [] {
         std::string bytes;
         for (int i = 0; i < 4096; ++i)
             bytes += static_cast<char>(i % 251 == 0 ? '\n' : (i * 37) % 256);
         return bytes;
     }(),
     1, 0, {}}, // no text log: one message, nothing decoded
    {"EmptyLogDecodesNothing", "", 1, 0, {}},
};

class HostileLog : public testing::TestWithParam<LogCase> {};

TEST_P(HostileLog, EachBadLineNamedAndEveryGoodLineDecoded)
{
    const LogCase& c = GetParam();
    TempDir folder;
    const std::string path = folder.write("hostile.log", c.log);
    const ProgramResult result = runProgram({KELVANORE_DECODE, path});
    ASSERT_EQ(result.exitStatus, c.status) << result.output;

    std::size_t rows = 0;
    for (std::size_t at = 0; (at = result.output.find("\n1700000000.", at)) != std::string::npos; ++at)
        ++rows;
    EXPECT_EQ(rows, c.rows) << result.output;
    for (int line : c.reportedLines)
        EXPECT_NE(result.output.find(path + ":" + std::to_string(line) + ": malformed line skipped: "), std::string::npos)
            << "line " << line << " not reported:\n" << result.output;
}

void PrintTo(const LogCase& c, std::ostream* out) { *out << c.name; }

INSTANTIATE_TEST_SUITE_P(Table, HostileLog, testing::ValuesIn(kLogCases),
                         [](const testing::TestParamInfo<LogCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
// The Configuration Tool on channel files it cannot use: it says which call failed and ends.

struct ConfigToolCase {
    const char* name;
    std::string config;
    std::string script;
    std::string expected; // in its output
};

const ConfigToolCase kConfigToolCases[] = {
    {"ChannelFileCutOffMidLine", "virtual CHANNEL", "", "The driver reported a problem: Error Code fffffffc"},
    {"ScriptCutOffMidLine", "scripted CHANNEL script.txt 1 0 1\n", "std-data 0x310 8 28 8A",
     "in INIL2_initialize_channel()"},
    {"ScriptFrameOfNineBytes", "scripted CHANNEL script.txt 1 0 1\n", "std-data 0x310 9 01 02 03 04 05 06 07 08 09\n",
     "in INIL2_initialize_channel()"},
};

class HostileConfigToolFiles : public testing::TestWithParam<ConfigToolCase> {};

TEST_P(HostileConfigToolFiles, NameTheFailedCallAndEnd)
{
    const ConfigToolCase& c = GetParam();
    TempDir folder;
    folder.write("script.txt", c.script);
    ScopedChannelConfig config(folder.path(), "channels.conf",
                               withPrivateChannel(c.config));
    // One key for "Type <return> to proceed!", one for the key the tool waits for after a failure.
    const ProgramResult result = runProgram({KELVANORE_CONFIG_TOOL}, "\n\n");
    EXPECT_GE(result.exitStatus, 0) << "crashed or hung:\n" << result.output;
    EXPECT_NE(result.output.find(c.expected), std::string::npos) << result.output;
}

void PrintTo(const ConfigToolCase& c, std::ostream* out) { *out << c.name; }

INSTANTIATE_TEST_SUITE_P(Table, HostileConfigToolFiles, testing::ValuesIn(kConfigToolCases),
                         [](const testing::TestParamInfo<ConfigToolCase>& info) { return info.param.name; });

} // namespace
