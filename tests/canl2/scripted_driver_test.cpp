// The scripted driver: its file format, and through the CAN calls every read result kind and
// every failure a caller must handle.

#include "canl2/scripted_driver.h"
#include "test_support.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>

namespace {

using canl2_test::OpenChannel;

// One table row: a read line as written in a script, and the event the parser must make of it.
// Only the first data.size() bytes of the frame are compared, and busState is compared for every
// row, so rows that are not bus-state rows expect 0.
struct ScriptLine {
    std::string name;
    std::string line;
    int result;
    std::uint32_t id;
    bool extended;
    bool remote;
    int dlc;
    std::vector<std::uint8_t> data;
    int busState;
    friend void PrintTo(const ScriptLine& row, std::ostream* out) { *out << row.name; }
};

class ScriptReadLines : public testing::TestWithParam<ScriptLine> {};

TEST_P(ScriptReadLines, BecomeTheirResultWithFrameAndTimeStamp)
{
    const auto& row = GetParam();
    // Each line gets " t=0x1234" appended, so every read kind must accept a trailing time stamp,
    // and the item must then be marked as having a fixed stamp with that value.
    const auto parsed = canl2::parseScript(row.line + " t=0x1234\n", "/s/script.txt");
    ASSERT_TRUE(parsed.ok) << parsed.error;
    ASSERT_EQ(parsed.script.items.size(), 1u);
    const auto& item = parsed.script.items[0];
    EXPECT_TRUE(item.fixedTimeStamp);
    EXPECT_EQ(item.event.frame.timeStamp, 0x1234u);
    EXPECT_EQ(item.event.result, row.result);
    EXPECT_EQ(item.event.frame.id, row.id);
    EXPECT_EQ(item.event.frame.extended, row.extended);
    EXPECT_EQ(item.event.frame.remote, row.remote);
    EXPECT_EQ(item.event.frame.dlc, row.dlc);
    // Bytes past the ones the row lists are not checked. For example, the StdRemote row with
    // length 8 compares no bytes at all.
    EXPECT_EQ(std::vector<std::uint8_t>(item.event.frame.data.begin(), item.event.frame.data.begin() + row.data.size()),
              row.data);
    EXPECT_EQ(item.event.busState, row.busState);
}

// Identifiers may be hex or decimal ("ack-std-data 784" is 0x310), and data bytes may be hex in
// either case. "result" takes any code, optionally followed by a standard frame, and a negative
// code with nothing after it is valid.
INSTANTIATE_TEST_SUITE_P(
    Table, ScriptReadLines,
    testing::Values(
        ScriptLine{"StdData", "std-data 0x310 2 01 AB", 1, 0x310, false, false, 2, {0x01, 0xAB}, 0},
        ScriptLine{"StdRemote", "std-remote 0x311 8", 2, 0x311, false, true, 8, {}, 0},
        ScriptLine{"StdDataAck", "ack-std-data 784 0", 3, 784, false, false, 0, {}, 0},
        ScriptLine{"BusState", "bus-state 2", 5, 0, false, false, 0, {}, 2},
        ScriptLine{"StdRemoteAck", "ack-std-remote 0x7FF 1", 8, 0x7FF, false, true, 1, {}, 0},
        ScriptLine{"ExtData", "ext-data 0x1FFFFFFF 1 ff", 9, 0x1FFFFFFF, true, false, 1, {0xFF}, 0},
        ScriptLine{"ExtDataAck", "ack-ext-data 0x18FF0001 3 aa bb cc", 10, 0x18FF0001, true, false, 3, {0xAA, 0xBB, 0xCC}, 0},
        ScriptLine{"ExtRemoteAck", "ack-ext-remote 0x1000 4", 11, 0x1000, true, true, 4, {}, 0},
        ScriptLine{"ExtRemote", "ext-remote 0x1001 0", 12, 0x1001, true, true, 0, {}, 0},
        ScriptLine{"ErrorFrame", "error-frame", 15, 0, false, false, 0, {}, 0},
        ScriptLine{"Nothing", "nothing", 0, 0, false, false, 0, {}, 0},
        ScriptLine{"OtherResultWithFrame", "result 4 0x55 1 07", 4, 0x55, false, false, 1, {0x07}, 0},
        ScriptLine{"NegativeResult", "result -9", -9, 0, false, false, 0, {}, 0}),
    [](const auto& info) { return info.param.name; });

// errorContains only has to appear somewhere in the parser's error text, so a row can check just
// the part of the message it cares about.
struct BadScript {
    std::string name;
    std::string text;
    std::string errorContains;
    friend void PrintTo(const BadScript& row, std::ostream* out) { *out << row.name; }
};

class ScriptErrors : public testing::TestWithParam<BadScript> {};

TEST_P(ScriptErrors, NameTheLineAndTheFault)
{
    // A valid "nothing" line goes first, so the faulty text is the script's second line; rows such
    // as UnknownLine check that the message starts with the path passed in and that line number.
    const auto parsed = canl2::parseScript("nothing\n" + GetParam().text, "s.txt");
    EXPECT_FALSE(parsed.ok);
    EXPECT_NE(parsed.error.find(GetParam().errorContains), std::string::npos) << parsed.error;
}

// The identifier limits are the largest 11-bit and 29-bit values: 0x800 is one past 0x7FF, and
// 0x20000000 is one past 0x1FFFFFFF. A remote frame must list no bytes whatever its length. A
// "fail" code of 0 is refused, and "version" with three numbers is too short, since the valid form
// below takes five.
INSTANTIATE_TEST_SUITE_P(
    Table, ScriptErrors,
    testing::Values(BadScript{"UnknownLine", "std-dta 0x1 0\n", "s.txt:2: unknown line 'std-dta'"},
                    BadScript{"StdIdTooLarge", "std-data 0x800 0\n", "bad identifier '0x800'"},
                    BadScript{"ExtIdTooLarge", "ext-data 0x20000000 0\n", "bad identifier"},
                    BadScript{"LengthTooLarge", "std-data 1 9\n", "bad length '9'"},
                    BadScript{"FewerBytesThanLength", "std-data 1 3 01 02\n", "expected 3 data bytes"},
                    BadScript{"BadByte", "std-data 1 1 1G\n", "bad data byte '1G'"},
                    BadScript{"RemoteWithBytes", "std-remote 1 1 01\n", "expected 0 data bytes"},
                    BadScript{"BadTimeStamp", "error-frame t=soon\n", "bad time stamp"},
                    BadScript{"TimeStampAlone", " t=200\n", "s.txt:2: a time stamp needs a read result"},
                    BadScript{"FailOfUnknownCall", "fail CANL2_reset_chip 3\n", "no call 'CANL2_reset_chip'"},
                    BadScript{"FailWithZero", "fail CANL2_send_data 0\n", "non-zero"},
                    BadScript{"ShortVersion", "version 1 2 3\n", "expected: version"}),
    [](const auto& info) { return info.param.name; });

// A sent frame is written as a read line would be: the identifier in hex with 0x, bytes as two
// upper-case hex digits, and a remote frame with its length but no bytes.
TEST(ScriptSends, AreRecordedInTheReadLineSyntax)
{
    EXPECT_EQ(canl2::formatSentFrame(canl2_test::dataFrame(0x300, {1, 2, 0xAB})), "std-data 0x300 3 01 02 AB");
    canl2::Frame remote;
    remote.id = 0x18FF0000;
    remote.extended = true;
    remote.remote = true;
    remote.dlc = 8;
    EXPECT_EQ(canl2::formatSentFrame(remote), "ext-remote 0x18FF0000 8");
}

// A scripted channel named in a configuration of its own.
class ScriptedChannel : public testing::Test {
protected:
    // Must be called before the channel is opened. Each call takes a fresh channel name, so
    // channels from other tests do not clash. Options are appended to the configuration line, for
    // example "fifo=4".
    void useScript(const std::string& script, const std::string& options = "")
    {
        m_name = uniqueName("scripted");
        m_config = std::make_unique<ScopedChannelConfig>("scripted " + m_name + " script.txt 7 5 1 " + options + "\n");
        m_config->write("script.txt", script);
    }
    // Without a "sends" line in the script, sends are recorded next to the script in this file, as
    // the await-send test reads it.
    std::string sendsFile() const { return m_config->file("script.txt.sends"); }
    std::string m_name;
    std::unique_ptr<ScopedChannelConfig> m_config;
};

// Reads until a negative result; the zeros between drains are left out.
std::vector<canl2_test::ReadResult> readToTheEnd(OpenChannel& channel)
{
    // Waits on the channel event and drains after each signal, giving up once the hang guard runs
    // out with no signal.
    std::vector<canl2_test::ReadResult> results;
    while (platform::waitFor(channel.event(), canl2_test::kHangGuardMs).signaled()) {
        for (;;) {
            canl2_test::ReadResult read;
            read.result = CANL2_read_ac(channel.handle(), &read.record);
            // A zero means the FIFO is empty for now, so the loop goes back to waiting on the
            // event instead of spinning. For the same reason, a scripted "nothing" never shows up
            // in the results.
            if (read.result == 0)
                break;
            results.push_back(read);
            // The negative result is kept as the last entry and ends the read, because a script
            // stops at its final negative result line.
            if (read.result < 0)
                return results;
        }
    }
    // Reached only when a wait times out. The partial results are still returned, so callers that
    // index into them should assert the size first.
    ADD_FAILURE() << "no negative result came";
    return results;
}

// Fifteen script lines give fourteen results, because "nothing" yields no result. Results 4 and 16
// come without a frame, and t=0xFFFFFFFF checks that the largest 32-bit stamp comes through
// unchanged.
TEST_F(ScriptedChannel, ProducesEveryReadResultKindInOrderWithItsRecord)
{
    useScript("std-data 0x310 8 01 02 03 04 05 06 07 08 t=100\n"
              "std-remote 0x311 2 t=200\n"
              "ack-std-data 0x300 8 11 22 33 44 55 66 77 88 t=300\n"
              "bus-state 2 t=400\n"
              "ack-std-remote 0x301 0 t=500\n"
              "ext-data 0x18FF0001 3 aa bb cc t=600\n"
              "ack-ext-data 0x18FF0002 1 01 t=700\n"
              "ack-ext-remote 0x18FF0003 4 t=800\n"
              "ext-remote 0x18FF0004 5 t=900\n"
              "error-frame t=0xFFFFFFFF\n"
              "result 4 t=1000\n"
              "result 16 t=1100\n"
              "nothing\n"
              "std-data 0x12C 2 00 07 t=1200\n"
              "result -9\n");
    OpenChannel channel(m_name);
    const auto results = readToTheEnd(channel);

    std::vector<int> kinds;
    for (const auto& read : results)
        kinds.push_back(read.result);
    EXPECT_EQ(kinds, (std::vector<int>{1, 2, 3, 5, 8, 9, 10, 11, 12, 15, 4, 16, 1, -9}));
    // The size is checked before any indexing below.
    ASSERT_EQ(results.size(), 14u);

    const ReceiveRecord& first = results[0].record;
    EXPECT_EQ(first.identifier, 0x310u);
    EXPECT_EQ(first.dataLength, 8);
    EXPECT_EQ(first.data[0], 1);
    EXPECT_EQ(first.data[7], 8);
    EXPECT_EQ(first.timeStamp, 100u);
    // The record of a remote frame carries the length given in the script (2), even though no
    // bytes follow.
    EXPECT_EQ(results[1].record.dataLength, 2) << "a remote frame keeps its length";
    EXPECT_EQ(results[3].record.busState, 2);
    EXPECT_EQ(results[3].record.timeStamp, 400u);
    EXPECT_EQ(results[5].record.identifier, 0x18FF0001u);
    EXPECT_EQ(results[5].record.data[2], 0xCC);
    EXPECT_EQ(results[9].record.timeStamp, 0xFFFFFFFFu);
    EXPECT_EQ(results[12].record.identifier, 0x12Cu) << "the frame after a scripted 'nothing' still comes";
}

TEST_F(ScriptedChannel, FramesQueuedBehindAReadErrorAreSignalledAgain)
{
    // A reader stops its drain at an error; what waits behind it must not be stranded.
    useScript("std-data 0x1 0\nstd-data 0x2 0\nresult -9\nstd-data 0x3 0\nstd-data 0x4 0\nresult -1\n");
    OpenChannel channel(m_name);
    std::vector<int> kinds;
    int errors = 0;
    // After each error the reader goes back to waiting. If the frames behind -9 did not signal the
    // event again, the wait would time out and the assertion would fail.
    while (errors < 2) {
        ASSERT_TRUE(platform::waitFor(channel.event(), canl2_test::kHangGuardMs).signaled())
            << "stranded after " << kinds.size() << " results";
        ReceiveRecord record{};
        int result;
        // The drain stops at the first result that is not positive: either 0 (empty) or an error,
        // which is handled just below.
        while ((result = CANL2_read_ac(channel.handle(), &record)) > 0)
            kinds.push_back(result);
        if (result < 0) {
            kinds.push_back(result);
            ++errors;
        }
    }
    EXPECT_EQ(kinds, (std::vector<int>{1, 1, -9, 1, 1, -1}));
}

TEST_F(ScriptedChannel, ReadWithoutAFixedTimeStampIsStampedAtReception)
{
    useScript("std-data 0x1 0\nstd-data 0x2 0\nresult -1\n");
    OpenChannel channel(m_name);
    const auto results = readToTheEnd(channel);
    ASSERT_EQ(results.size(), 3u);
    // Wrapping difference: 32-bit microseconds.
    EXPECT_GE(static_cast<std::int32_t>(results[1].record.timeStamp - results[0].record.timeStamp), 0);
}

TEST_F(ScriptedChannel, AnswerAfterAwaitSendComesOnceTheChannelHasSent)
{
    useScript("std-data 0x100 0\nawait-send\nstd-data 0x226 1 42\nresult -9\n");
    OpenChannel channel(m_name);
    // Before anything is sent, only the frame ahead of "await-send" arrives.
    const auto before = channel.collect(1);
    ASSERT_EQ(before.size(), 1u);
    EXPECT_EQ(before[0].record.identifier, 0x100u);

    const std::uint8_t command[8] = {0x5A, 1, 2, 3, 4, 5, 6, 7};
    // This send releases the script. Its eight bytes are then expected as the first recorded line,
    // in upper-case hex.
    EXPECT_EQ(CANL2_send_data(channel.handle(), 0x300, canl2::kFormatStandard, 8, command), 0);
    const auto after = readToTheEnd(channel);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].record.identifier, 0x226u);

    std::ifstream sends(sendsFile());
    std::string line;
    ASSERT_TRUE(std::getline(sends, line));
    EXPECT_EQ(line, "std-data 0x300 8 5A 01 02 03 04 05 06 07");
}

TEST_F(ScriptedChannel, SendsAreAppendedOneLineEach)
{
    useScript("sends out/sent.txt\n");
    // The directory named in the "sends" line is created here, before the channel opens.
    std::filesystem::create_directory(m_config->file("out"));
    OpenChannel channel(m_name);
    const std::uint8_t bytes[3] = {0xDE, 0xAD, 0x01};
    EXPECT_EQ(CANL2_send_data(channel.handle(), 0x1ABCDEF0, canl2::kFormatExtended, 3, bytes), 0);
    EXPECT_EQ(CANL2_send_remote(channel.handle(), 0x7E0, canl2::kFormatStandard, 8), 0);
    std::ifstream sends(m_config->file("out/sent.txt"));
    std::stringstream text;
    text << sends.rdbuf();
    // Each send adds one line ending in a newline. The extended identifier takes the ext- form,
    // and the remote frame keeps length 8 with no bytes.
    EXPECT_EQ(text.str(), "ext-data 0x1ABCDEF0 3 DE AD 01\nstd-remote 0x7E0 8\n");
}

TEST_F(ScriptedChannel, AnswersTheScriptedVersion)
{
    useScript("version 205 310 0x0103 77 0\n");
    OpenChannel channel(m_name);
    // chip starts at 99, so a 0 afterwards proves the call wrote the scripted value.
    std::uint32_t software = 0, firmware = 0, hardware = 0, fifth = 0, chip = 99;
    ASSERT_EQ(CANL2_get_version(channel.handle(), &software, &firmware, &hardware, &fifth, &chip), 0);
    EXPECT_EQ(software, 205u);
    EXPECT_EQ(firmware, 310u);
    EXPECT_EQ(hardware, 0x0103u);
    EXPECT_EQ(fifth, 77u);
    EXPECT_EQ(chip, 0u);
}

TEST_F(ScriptedChannel, FifoOverflowDropsTheNewestAndCountsThem)
{
    std::string script;
    for (int i = 0; i < 10; ++i)
        script += "std-data " + std::to_string(0x100 + i) + " 0\n";
    useScript(script, "fifo=4");
    OpenChannel channel(m_name);
    // Nobody reads: after the grace time the reader counts as stalled and the rest is dropped.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(canl2_test::kHangGuardMs);
    // The counters are polled until all ten frames are counted, or until the hang guard runs out.
    while (channel.counters().received < 10 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    auto counters = channel.counters();
    EXPECT_EQ(counters.received, 10u);
    // With fifo=4, ten frames give four kept and six dropped, and none are delivered before the
    // first read.
    EXPECT_EQ(counters.dropped, 6u);
    EXPECT_EQ(counters.delivered, 0u);

    std::vector<std::uint32_t> ids;
    ReceiveRecord record{};
    while (CANL2_read_ac(channel.handle(), &record) > 0)
        ids.push_back(record.identifier);
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{0x100, 0x101, 0x102, 0x103})) << "the oldest are kept";
    counters = channel.counters();
    EXPECT_EQ(counters.delivered, 4u);
    // Every received frame is either delivered or dropped: 10 = 4 + 6.
    EXPECT_EQ(counters.received, counters.delivered + counters.dropped);
}

// Every call a caller must handle, made to fail by the script.
struct ScriptedFailure {
    // call names the function the script makes fail, and also tells runUpTo where to stop. code is
    // what that call must return, and it is never 0, because the script refuses "fail" with 0.
    std::string call;
    int code;
    friend void PrintTo(const ScriptedFailure& row, std::ostream* out) { *out << row.call; }
};

class ScriptedFailures : public ScriptedChannel, public testing::WithParamInterface<ScriptedFailure> {};

// Opens the channel, enters FIFO mode in the order a caller must, and makes the named call,
// returning its result. If a failing call is the open itself, there is no channel to close. If it
// is the close, its result is returned directly. Otherwise the channel is closed here.
int runUpTo(const std::string& call, const std::string& name)
{
    CanHandle handle = -1;
    int result = INIL2_initialize_channel(&handle, name.c_str());
    if (call == "INIL2_initialize_channel")
        return result;
    EXPECT_EQ(result, 0);
    // The event is automatic-reset and lives on this stack frame, so the channel is closed before
    // every return that follows FIFO setup.
    platform::Event event(platform::ResetMode::Automatic);
    FifoModeConfig config{};
    config.event = &event;
    result = CANL2_initialize_fifo_mode(handle, &config);
    if (call == "CANL2_initialize_fifo_mode") {
        INIL2_close_channel(handle);
        return result;
    }
    if (call == "CANL2_send_data") {
        const std::uint8_t data[8] = {};
        result = CANL2_send_data(handle, 0x300, canl2::kFormatStandard, 8, data);
    } else if (call == "CANL2_get_version") {
        // These values are left unread; only the return code matters here.
        std::uint32_t a, b, c, d, e;
        result = CANL2_get_version(handle, &a, &b, &c, &d, &e);
    } else if (call == "INIL2_close_channel") {
        return INIL2_close_channel(handle);
    }
    INIL2_close_channel(handle);
    return result;
}

TEST_P(ScriptedFailures, ReturnTheScriptedCodeAndLeaveTheChannelFree)
{
    useScript("fail " + GetParam().call + " " + std::to_string(GetParam().code) + "\n");
    EXPECT_EQ(runUpTo(GetParam().call, m_name), GetParam().code);

    std::uint32_t size = 0, count = 0;
    // The first call, with size 0 and no list, only reports the size and count; the second fills
    // the list.
    ASSERT_EQ(CANL2_get_all_CAN_channels(0, &size, &count, nullptr), 0);
    std::vector<ChannelInfo> list(count);
    ASSERT_EQ(CANL2_get_all_CAN_channels(size, &size, &count, list.data()), 0);
    // Whichever call failed, the channel must not remain marked open.
    EXPECT_EQ(list[0].open, 0);
}

// The codes cover positive, negative and 0xFFFF values, so no call may map a scripted code onto
// another value.
INSTANTIATE_TEST_SUITE_P(Table, ScriptedFailures,
                         testing::Values(ScriptedFailure{"INIL2_initialize_channel", 5},
                                         ScriptedFailure{"CANL2_initialize_fifo_mode", 0x12},
                                         ScriptedFailure{"CANL2_send_data", -3},
                                         ScriptedFailure{"CANL2_get_version", 0xFFFF},
                                         ScriptedFailure{"INIL2_close_channel", 7}),
                         [](const auto& info) { return info.param.call; });

TEST_F(ScriptedChannel, CallsOnTheWrongHandleOrStateFailWithTheirOwnErrors)
{
    useScript("");
    CanHandle handle = -1;
    ASSERT_EQ(INIL2_initialize_channel(&handle, m_name.c_str()), 0);
    ReceiveRecord record{};
    // Reading before FIFO mode fails with its own error, and a second open of the same name
    // reports the channel as in use.
    EXPECT_EQ(CANL2_read_ac(handle, &record), canl2::kErrorNotInFifoMode);
    CanHandle second = -1;
    EXPECT_EQ(INIL2_initialize_channel(&second, m_name.c_str()), canl2::kErrorChannelInUse);

    FifoModeConfig config{};
    ASSERT_EQ(CANL2_initialize_fifo_mode(handle, &config), 0) << "no event is allowed: the caller polls";
    EXPECT_EQ(CANL2_initialize_fifo_mode(handle, &config), canl2::kErrorAlreadyInFifoMode);
    // With no event, a read on an empty FIFO returns 0 rather than blocking.
    EXPECT_EQ(CANL2_read_ac(handle, &record), 0);
    EXPECT_EQ(CANL2_read_ac(handle, nullptr), canl2::kErrorArgument);

    const std::uint8_t data[8] = {};
    // Each send breaks one limit: an 11-bit identifier of 0x800, a length of 9, a format value of
    // 2 (neither of the two constants), and a 29-bit identifier of 0x20000000.
    EXPECT_EQ(CANL2_send_data(handle, 0x800, canl2::kFormatStandard, 8, data), canl2::kErrorArgument);
    EXPECT_EQ(CANL2_send_data(handle, 0x7FF, canl2::kFormatStandard, 9, data), canl2::kErrorArgument);
    EXPECT_EQ(CANL2_send_data(handle, 0x7FF, 2, 8, data), canl2::kErrorArgument);
    EXPECT_EQ(CANL2_send_data(handle, 0x20000000, canl2::kFormatExtended, 8, data), canl2::kErrorArgument);

    EXPECT_EQ(INIL2_close_channel(handle), 0);
    // A closed handle is reported as closed, which differs from -1 and 0x7FFFFFFF, handles never
    // issued. The last call passes a null buffer and still gets the handle error, so the handle is
    // checked first.
    EXPECT_EQ(CANL2_read_ac(handle, &record), canl2::kErrorChannelClosed);
    EXPECT_EQ(INIL2_close_channel(handle), canl2::kErrorChannelClosed);
    EXPECT_EQ(CANL2_read_ac(-1, &record), canl2::kErrorInvalidHandle);
    EXPECT_EQ(CANL2_send_data(0x7FFFFFFF, 1, 0, 0, nullptr), canl2::kErrorInvalidHandle);
}

} // namespace
