// The channel configuration: the file format, the default, and the channel list call over it.

#include "canl2/channel_config.h"
#include "canl2/canl2.h"
#include "canl2/replay.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

using canl2::parseChannelConfig;

// Fields come in the order driver, name, target, serial, device type and channel, then options.
// Tabs and runs of spaces both separate fields, hex numbers are accepted (0x2A gives 42), and text
// after # is ignored.
TEST(ChannelConfig, ReadsEveryFieldOfAChannelLine)
{
    const auto parsed = parseChannelConfig("# comment line\n"
                                           "\n"
                                           "virtual  bus-A   shared   0x2A  5 1 fifo=64 nowait  # trailing comment\n"
                                           "scripted S-1\tscripts/a.txt 42 0x8000 2\n",
                                           "test.conf", "/etc/can");
    // On failure, error holds the message streamed into the assertion.
    ASSERT_TRUE(parsed.ok) << parsed.error;
    ASSERT_EQ(parsed.config.channels.size(), 2u);
    const auto& first = parsed.config.channels[0];
    EXPECT_EQ(first.driver, "virtual");
    EXPECT_EQ(first.name, "bus-A");
    EXPECT_EQ(first.target, "shared");
    EXPECT_EQ(first.serialNumber, 42u);
    EXPECT_EQ(first.deviceType, 5u);
    EXPECT_EQ(first.channelNumber, 1u);
    EXPECT_EQ(first.fifoSize, 64u);
    EXPECT_TRUE(first.noWait);
    const auto& second = parsed.config.channels[1];
    EXPECT_EQ(second.target, "scripts/a.txt");
    EXPECT_EQ(second.baseDirectory, "/etc/can");
    EXPECT_EQ(second.deviceType, 0x8000u);
    // Without fifo= the size is kDefaultFifoSize; without nowait the channel waits.
    EXPECT_EQ(second.fifoSize, canl2::kDefaultFifoSize);
    EXPECT_FALSE(second.noWait);
    // 0 means no fail line asked the list call to fail.
    EXPECT_EQ(parsed.config.listFailure, 0);
}

// One invalid file and a fragment of its expected error. PrintTo makes gtest show the row's name
// instead of dumping its bytes.
struct BadConfig {
    std::string name;
    std::string text;
    std::string errorContains;
    friend void PrintTo(const BadConfig& row, std::ostream* out) { *out << row.name; }
};

class ChannelConfigErrors : public testing::TestWithParam<BadConfig> {};

// Only a substring is compared, so each row pins just the part of the message that matters to it.
TEST_P(ChannelConfigErrors, NameTheLineAndTheFault)
{
    const auto parsed = parseChannelConfig(GetParam().text, "my.conf", ".");
    EXPECT_FALSE(parsed.ok);
    EXPECT_NE(parsed.error.find(GetParam().errorContains), std::string::npos) << parsed.error;
}

// Each instantiation is named after its row. The control-character row passes the length 22
// explicitly so the string keeps its embedded NUL; a plain char pointer would end at it. The
// length rows sit just past the 79-character limit, and fail lines are accepted only for the list
// call with a non-zero code.
INSTANTIATE_TEST_SUITE_P(
    Table, ChannelConfigErrors,
    testing::Values(
        BadConfig{"UnknownDriverIsNamed", "virtual a b 0 0 1\npcan x y 0 0 1\n",
                  "my.conf:2: unknown CAN driver 'pcan' (known: replay, scripted, socketcan, virtual)"},
        BadConfig{"MissingFields", "virtual a b 0 0\n", "my.conf:1: expected"},
        BadConfig{"NotANumber", "virtual a b zero 0 1\n", "must be numbers"},
        BadConfig{"DuplicateName", "virtual a b 0 0 1\nvirtual a c 0 0 2\n", "my.conf:2: channel 'a' is listed twice"},
        BadConfig{"ControlCharacterInName", std::string("virtual a\0b bus 0 0 1\n", 22), "my.conf:1: channel name with a control character"},
        BadConfig{"NameTooLong", "virtual " + std::string(80, 'n') + " b 0 0 1\n", "longer than 79"},
        BadConfig{"FifoZero", "virtual a b 0 0 1 fifo=0\n", "fifo size"},
        BadConfig{"FifoTooLarge", "virtual a b 0 0 1 fifo=2000000\n", "fifo size"},
        BadConfig{"UnknownOption", "virtual a b 0 0 1 speed=500k\n", "unknown option 'speed=500k'"},
        BadConfig{"ReplaySpeedTooHigh", "replay a log.txt 0 0 1 speed=200\n", "my.conf:1: replay speed must be 0.1 … 100 or max"},
        BadConfig{"ReplaySpeedZero", "replay a log.txt 0 0 1 speed=0\n", "replay speed must be"},
        BadConfig{"ReplaySpeedNotANumber", "replay a log.txt 0 0 1 speed=fast\n", "replay speed must be"},
        BadConfig{"LoopOnAVirtualChannel", "virtual a b 0 0 1 loop\n", "unknown option 'loop' (speed=, loop and interface= are for replay"},
        BadConfig{"FailOfOtherCall", "fail CANL2_read_ac 3\n", "expected: fail CANL2_get_all_CAN_channels"},
        BadConfig{"FailWithZero", "fail CANL2_get_all_CAN_channels 0\n", "non-zero"}),
    [](const auto& info) { return info.param.name; });

// speed=max is stored as kReplayMaxSpeed, and an absent speed means 1.0. A relative log path is
// kept as written, with the base directory stored beside it.
TEST(ChannelConfig, ReadsTheReplayOptions)
{
    const auto parsed = parseChannelConfig("replay r1 logs/a.log 1 2 3 speed=0.25 loop\n"
                                           "replay r2 /abs/b.log 0 0 4 speed=max\n"
                                           "replay r3 c.log 0 0 5\n",
                                           "test.conf", "/etc/can");
    ASSERT_TRUE(parsed.ok) << parsed.error;
    const auto& channels = parsed.config.channels;
    ASSERT_EQ(channels.size(), 3u);
    EXPECT_EQ(channels[0].target, "logs/a.log");
    EXPECT_EQ(channels[0].baseDirectory, "/etc/can");
    EXPECT_DOUBLE_EQ(channels[0].replaySpeed, 0.25);
    EXPECT_TRUE(channels[0].replayLoop);
    EXPECT_EQ(channels[1].replaySpeed, canl2::kReplayMaxSpeed);
    EXPECT_FALSE(channels[1].replayLoop);
    EXPECT_DOUBLE_EQ(channels[2].replaySpeed, 1.0);
}

// However many entries precede them, the last two are virtual-1 and virtual-2 on the "default"
// virtual bus, and everything before them is SocketCAN.
TEST(ChannelConfig, DefaultEndsWithTwoChannelsOnTheDefaultVirtualBus)
{
    const auto config = canl2::defaultChannelConfig();
    ASSERT_GE(config.channels.size(), 2u);
    const auto& last = config.channels.back();
    const auto& beforeLast = config.channels[config.channels.size() - 2];
    EXPECT_EQ(beforeLast.name, "virtual-1");
    EXPECT_EQ(last.name, "virtual-2");
    for (const auto* spec : {&beforeLast, &last}) {
        EXPECT_EQ(spec->driver, "virtual");
        EXPECT_EQ(spec->target, "default");
    }
    for (std::size_t i = 0; i + 2 < config.channels.size(); ++i)
        EXPECT_EQ(config.channels[i].driver, "socketcan") << "SocketCAN interfaces come first";
}

// The list call is used twice. The first call, with size 0 and no buffer, learns the count and the
// byte size; the second fills a vector of that many entries. On a failed first call the list is
// empty and result holds the code.
std::vector<ChannelInfo> listChannels(int& result)
{
    std::uint32_t size = 0, count = 0;
    result = CANL2_get_all_CAN_channels(0, &size, &count, nullptr);
    if (result != 0)
        return {};
    std::vector<ChannelInfo> list(count);
    result = CANL2_get_all_CAN_channels(size, &size, &count, list.data());
    return list;
}

// Three channels, the middle one held open by this process. Entries are packed at 97 bytes, so
// three take 291. The buffer is pre-filled with 0xEE so that any byte left unwritten would show.
// The largest 32-bit serial and device type 0x8000 must come back unchanged.
TEST(ChannelList, ReportsSizeThenFillsEntriesInConfigurationOrder)
{
    const auto held = uniqueName("held");
    ScopedChannelConfig config("virtual first bus-x 1001 5 1\n"
                               "virtual " + held + " bus-x 1002 7 2\n"
                               "virtual third bus-y 4294967295 0x8000 3\n");
    canl2_test::OpenChannel channel(held);

    std::uint32_t size = 0, count = 0;
    ASSERT_EQ(CANL2_get_all_CAN_channels(0, &size, &count, nullptr), 0);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(size, 3 * 97u);
    std::vector<unsigned char> buffer(size, 0xEE);
    auto* list = reinterpret_cast<ChannelInfo*>(buffer.data());
    ASSERT_EQ(CANL2_get_all_CAN_channels(size, &size, &count, list), 0);
    // Entries sit at 97-byte steps: copy each field out instead of binding to it.
    auto field = [](std::uint32_t value) { return value; };
    EXPECT_STREQ(list[0].name, "first");
    EXPECT_EQ(field(list[0].serialNumber), 1001u);
    EXPECT_EQ(field(list[0].deviceType), 5u);
    EXPECT_EQ(field(list[0].channelNumber), 1u);
    EXPECT_EQ(list[0].open, 0);
    EXPECT_EQ(std::string(list[1].name), held);
    EXPECT_NE(list[1].open, 0) << "held by this very process";
    EXPECT_EQ(field(list[2].serialNumber), 4294967295u);
    EXPECT_EQ(field(list[2].deviceType), 0x8000u);
    EXPECT_EQ(field(list[2].channelNumber), 3u);
}

// A 97-byte buffer holds one entry but two are configured. The call fails, yet still writes the
// needed 194 bytes and the count of 2.
TEST(ChannelList, TooSmallBufferFailsAndStillReportsTheSize)
{
    ScopedChannelConfig config("virtual a bus 0 0 1\nvirtual b bus 0 0 2\n");
    std::vector<ChannelInfo> list(1);
    std::uint32_t size = 0, count = 0;
    EXPECT_EQ(CANL2_get_all_CAN_channels(97, &size, &count, list.data()), canl2::kErrorBufferTooSmall);
    EXPECT_EQ(size, 194u);
    EXPECT_EQ(count, 2u);
}

// A file with only comments is valid: the call succeeds and lists nothing.
TEST(ChannelList, EmptyConfigurationListsNothing)
{
    ScopedChannelConfig config("# no channels on this machine\n");
    int result = -1;
    EXPECT_TRUE(listChannels(result).empty());
    EXPECT_EQ(result, 0);
}

TEST(ChannelList, BrokenConfigurationFailsWithItsReasonAndCountsItsChannelLines)
{
    ScopedChannelConfig config("virtual a bus 0 0 1\nvirtul b bus 0 0 2\n");
    std::uint32_t size = 0, count = 0;
    EXPECT_EQ(CANL2_get_all_CAN_channels(0, &size, &count, nullptr), canl2::kErrorConfiguration);
    EXPECT_EQ(count, 2u) << "so that a caller reports a driver problem, not a missing card";
    EXPECT_NE(std::string(canl2::lastErrorText()).find(":2: unknown CAN driver 'virtul'"), std::string::npos)
        << canl2::lastErrorText();
}

// The variable is cleared afterwards so that later tests read their own configuration. A failed
// EXPECT does not return early, so the clearing still runs.
TEST(ChannelList, MissingConfigurationFileIsAnErrorNamingIt)
{
    ::setenv(canl2::kConfigVariable, "/nonexistent/can.conf", 1);
    std::uint32_t size = 0, count = 0;
    EXPECT_EQ(CANL2_get_all_CAN_channels(0, &size, &count, nullptr), canl2::kErrorConfiguration);
    EXPECT_NE(std::string(canl2::lastErrorText()).find("/nonexistent/can.conf"), std::string::npos);
    ::unsetenv(canl2::kConfigVariable);
}

// The fail line sets the list call's result to 0x55. The count covers only the one channel line,
// not the fail line.
TEST(ChannelList, ScriptedListFailureStillReportsTheCount)
{
    ScopedChannelConfig config("virtual a bus 0 0 1\nfail CANL2_get_all_CAN_channels 0x55\n");
    std::uint32_t size = 0, count = 0;
    EXPECT_EQ(CANL2_get_all_CAN_channels(0, &size, &count, nullptr), 0x55);
    EXPECT_EQ(count, 1u);
}

// Opening a name absent from the configuration fails, and the error text quotes that name.
TEST(ChannelList, UnknownChannelNameFailsToInitialise)
{
    ScopedChannelConfig config("virtual a bus 0 0 1\n");
    CanHandle handle = -1;
    EXPECT_EQ(INIL2_initialize_channel(&handle, "b"), canl2::kErrorUnknownChannel);
    EXPECT_NE(std::string(canl2::lastErrorText()).find("'b'"), std::string::npos);
}

// The unique stem is padded with 'n' to exactly 79 characters. That name must list in full and
// open, while one more character makes the parser reject the line.
TEST(ChannelList, NameOfSeventyNineCharactersIsListedInFullAndOpensEightyIsRefused)
{
    const std::string stem = uniqueName("long");
    const std::string longest = stem + std::string(79 - stem.size(), 'n');
    ScopedChannelConfig config("virtual " + longest + " bus 0 0 1\n");
    int result = -1;
    const auto list = listChannels(result);
    ASSERT_EQ(result, 0) << canl2::lastErrorText();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(std::string(list[0].name), longest);
    canl2_test::OpenChannel channel(longest);
    EXPECT_GE(channel.handle(), 0) << canl2::lastErrorText();

    const auto parsed = parseChannelConfig("virtual " + longest + "x bus 0 0 1\n", "my.conf", ".");
    EXPECT_FALSE(parsed.ok);
    EXPECT_NE(parsed.error.find("my.conf:1:"), std::string::npos) << parsed.error;
}

// handle + 1 was never issued, so both read and close refuse it. Then 50 open and close rounds of
// a scripted channel must leave the count of entries in /proc/self/fd unchanged. The iterator's
// own descriptor is present in both counts.
TEST(ChannelList, HandleNeverIssuedIsInvalidAndReopeningLeavesNoDescriptorBehind)
{
    auto openDescriptors = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator{});
    };
    const auto name = uniqueName("scripted");
    ScopedChannelConfig config("scripted " + name + " none.script 0 0 1\n");
    // An empty script in the configuration's folder, so the channel opens but never has anything
    // to deliver.
    std::ofstream(config.file("none.script")) << "";
    CanHandle handle = -1;
    ASSERT_EQ(INIL2_initialize_channel(&handle, name.c_str()), 0) << canl2::lastErrorText();
    ReceiveRecord record{};
    EXPECT_EQ(CANL2_read_ac(handle + 1, &record), canl2::kErrorInvalidHandle);
    EXPECT_EQ(INIL2_close_channel(handle + 1), canl2::kErrorInvalidHandle);
    ASSERT_EQ(INIL2_close_channel(handle), 0);

    const auto before = openDescriptors();
    for (int round = 0; round < 50; ++round) {
        canl2_test::OpenChannel channel(name);
        ASSERT_GE(channel.handle(), 0) << canl2::lastErrorText();
    }
    EXPECT_EQ(openDescriptors(), before);
}

// The SocketCAN interface does not exist, so opening fails with kErrorDriver and names the
// interface. The channel list then shows it not open, so a failed open does not leave the channel
// held.
TEST(ChannelList, ChannelWhoseDriverCannotOpenFailsWithTheReasonAndStaysFree)
{
    const auto name = uniqueName("nocan");
    ScopedChannelConfig config("socketcan " + name + " nocan-missing0 0 0 1\n");
    CanHandle handle = -1;
    EXPECT_EQ(INIL2_initialize_channel(&handle, name.c_str()), canl2::kErrorDriver);
    EXPECT_NE(std::string(canl2::lastErrorText()).find("'nocan-missing0'"), std::string::npos)
        << canl2::lastErrorText();
    int result = -1;
    const auto list = listChannels(result);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].open, 0);
}

} // namespace
