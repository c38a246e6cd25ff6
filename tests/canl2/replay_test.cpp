// The replay driver: a log as a channel. Frames in the log's order with its gaps in their time
// stamps, bad lines skipped, a missing log named, and steering (step, seek, pause, speed) from
// another thread while the channel's driver thread delivers.

#include "canl2/replay.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <unistd.h>

namespace {

using canl2_test::OpenChannel;
using canl2_test::ReadResult;

struct LoggedLine {
    std::int64_t micros; // after an arbitrary epoch
    std::uint32_t id;
    std::uint8_t sequence; // data byte 0
};

std::string candumpLog(const std::vector<LoggedLine>& lines, const std::string& interface = "can0")
{
    std::string text;
    for (const auto& line : lines) {
        char buffer[96];
        std::snprintf(buffer, sizeof buffer, "(%lld.%06lld) %s %03X#%02X00000000000000\n",
                      static_cast<long long>(1'700'000'000 + line.micros / 1'000'000),
                      static_cast<long long>(line.micros % 1'000'000), interface.c_str(), line.id, line.sequence);
        text += buffer;
    }
    return text;
}

// Two sensors' cycles: sensor 1 (0x310 opens, 0x311 ...) every 50 ms, sensor 2 in between.
std::vector<LoggedLine> twoSensorLog(int cycles)
{
    std::vector<LoggedLine> lines;
    std::uint8_t sequence = 0;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        const std::int64_t start = cycle * 50'000;
        for (std::uint32_t k = 0; k < 3; ++k)
            lines.push_back({start + k * 1'000, 0x310 + k, sequence++});
        for (std::uint32_t k = 0; k < 2; ++k)
            lines.push_back({start + 20'000 + k * 700, 0x320 + k, sequence++});
    }
    return lines;
}

class Replay : public ::testing::Test {
protected:
    // A replay channel of `log` with these options; returns its name.
    std::string configure(const std::string& log, const std::string& options = "speed=max")
    {
        const auto name = uniqueName("replay");
        m_config = std::make_unique<ScopedChannelConfig>("replay " + name + " logs/test.log 0 0 1 " + options + "\n");
        std::filesystem::create_directory(m_config->file("logs"));
        m_config->write("logs/test.log", log);
        m_names.push_back(name);
        return name;
    }
    void TearDown() override
    {
        for (const auto& name : m_names)
            canl2::forgetReplay(name);
    }

    std::unique_ptr<ScopedChannelConfig> m_config;
    std::vector<std::string> m_names;
};

// Exactly `wanted` results, however fast the channel is refilled (a looping replay at full speed
// never lets a drain find the FIFO empty).
std::vector<ReadResult> readExactly(OpenChannel& channel, std::size_t wanted)
{
    std::vector<ReadResult> results;
    while (results.size() < wanted) {
        ReadResult read;
        read.result = CANL2_read_ac(channel.handle(), &read.record);
        if (read.result > 0) {
            results.push_back(read);
            continue;
        }
        if (read.result < 0 || !platform::waitFor(channel.event(), canl2_test::kHangGuardMs).signaled()) {
            ADD_FAILURE() << "read " << read.result << " after " << results.size() << " of " << wanted;
            break;
        }
    }
    return results;
}

std::vector<std::uint8_t> sequencesOf(const std::vector<ReadResult>& results)
{
    std::vector<std::uint8_t> sequences;
    for (const auto& result : results)
        sequences.push_back(result.record.data[0]);
    return sequences;
}

TEST_F(Replay, DeliversEveryFrameInOrderWithTheLogsGapsInItsTimeStamps)
{
    const auto lines = twoSensorLog(4);
    const auto name = configure(candumpLog(lines), "speed=2");
    OpenChannel channel(name);
    const auto results = channel.collect(lines.size());
    ASSERT_EQ(results.size(), lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(results[i].result, canl2::kStdData);
        EXPECT_EQ(results[i].record.identifier, lines[i].id);
        EXPECT_EQ(results[i].record.dataLength, 8);
        EXPECT_EQ(results[i].record.data[0], lines[i].sequence);
        if (i > 0) { // the log's gaps, whatever the speed
            EXPECT_EQ(results[i].record.timeStamp - results[0].record.timeStamp,
                      static_cast<std::uint32_t>(lines[i].micros - lines[0].micros))
                << "frame " << i;
        }
    }
    const auto status = canl2::findReplay(name)->status();
    EXPECT_TRUE(status.ended);
    EXPECT_EQ(status.frameIndex, lines.size());
    EXPECT_EQ(status.duration, lines.back().micros);
}

TEST_F(Replay, SkipsABadLineAndGoesOn)
{
    std::string log = candumpLog({{0, 0x310, 1}});
    log += "(1700000000.000100) can0 31X#00\n";
    log += candumpLog({{200, 0x311, 2}});
    const auto name = configure(log);
    OpenChannel channel(name);
    const auto results = channel.collect(2);
    EXPECT_EQ(sequencesOf(results), (std::vector<std::uint8_t>{1, 2}));
}

// interface=: one bus of a log of several. What the log held beyond frames is said once at the first
// open: the first bad lines each, how many more, then one line per kind skipped.
TEST_F(Replay, InterfaceOptionReplaysOneBusAndTheFirstOpenSaysWhatWasSkipped)
{
    std::string log = candumpLog({{0, 0x310, 1}}, "can0") + candumpLog({{100, 0x310, 2}}, "can1");
    log += "(1700000000.000150) can1 311##0112233\n(1700000000.000160) can1 20000004#0004000000000000\n";
    for (int i = 0; i < 25; ++i)
        log += "(1700000000.000170) can1 31X#00\n";
    log += candumpLog({{200, 0x311, 3}}, "can0") + candumpLog({{300, 0x311, 4}}, "can1");
    const auto name = configure(log, "speed=max interface=can1");
    ::testing::internal::CaptureStderr();
    OpenChannel channel(name);
    const auto results = channel.collect(2);
    canl2::findReplay(name)->index().waitUntilComplete(); // the index reads the whole log and tells
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(sequencesOf(results), (std::vector<std::uint8_t>{2, 4}));
    const std::string path = m_config->file("logs/test.log");
    EXPECT_NE(said.find("replay: " + path + ":5: "), std::string::npos) << said;
    EXPECT_NE(said.find("replay: " + path + ": 5 more lines skipped\n"
                        "replay: " + path + ": 1 CAN FD frame skipped\n"
                        "replay: " + path + ": 1 error frame skipped\n"
                        "replay: " + path + ": 25 malformed lines skipped\n"),
              std::string::npos) << said;

    for (const char* bad : {"replay x test.log 0 0 1 interface=\n", "virtual x bus 0 0 1 interface=can0\n"}) {
        const canl2::ConfigResult parsed = canl2::parseChannelConfig(bad, "channels.conf", ".");
        EXPECT_FALSE(parsed.ok) << bad;
    }
}

TEST_F(Replay, AMissingLogFailsTheOpenNamingTheFile)
{
    const auto name = uniqueName("replay");
    ScopedChannelConfig config("replay " + name + " no-such.log 0 0 1\n");
    CanHandle handle = -1;
    EXPECT_EQ(INIL2_initialize_channel(&handle, name.c_str()), canl2::kErrorDriver);
    const std::string why = canl2::lastErrorText();
    EXPECT_NE(why.find(config.file("no-such.log")), std::string::npos) << why;
    EXPECT_NE(why.find("No such file"), std::string::npos) << why;
}

TEST_F(Replay, EveryKindALogHoldsIsReplayedAsItsResult)
{
    const auto name = configure("(1700000000.000000) can0 310#0102 R\n"
                                "(1700000000.000100) can0 12345678#AABB T\n"
                                "(1700000000.000200) can0 311#R3\n"
                                "(1700000000.000300) can0 00000123#R\n"
                                "(1700000000.000400) can0 20000004#0030000000000000\n"
                                "(1700000000.000500) can0 312#\n");
    OpenChannel channel(name);
    const auto results = channel.collect(5);
    ASSERT_EQ(results.size(), 5u);
    const std::vector<std::pair<int, std::uint32_t>> expected{{canl2::kStdData, 0x310},
                                                              {canl2::kExtData, 0x12345678},
                                                              {canl2::kStdRemote, 0x311},
                                                              {canl2::kExtRemote, 0x123},
                                                              {canl2::kStdData, 0x312}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(results[i].result, expected[i].first) << i;
        EXPECT_EQ(results[i].record.identifier, expected[i].second) << i;
    }
    EXPECT_EQ(results[0].record.dataLength, 2);
    EXPECT_EQ(results[2].record.dataLength, 3);
    EXPECT_EQ(results[4].record.dataLength, 0);
    EXPECT_EQ(channel.counters().skipped, 1u) << "the error frame is counted, not replayed";
}

TEST_F(Replay, AFileThatIsNoLogFailsTheOpenWithOneLine)
{
    const auto name = configure(std::string("MDF     4.10    binary", 22));
    CanHandle handle = -1;
    EXPECT_EQ(INIL2_initialize_channel(&handle, name.c_str()), canl2::kErrorDriver);
    const std::string why = canl2::lastErrorText();
    EXPECT_NE(why.find("test.log"), std::string::npos) << why;
    EXPECT_NE(why.find("an MDF log"), std::string::npos) << why;
}

TEST_F(Replay, LoopStartsAgainWithStampsThatGoOn)
{
    const auto lines = twoSensorLog(1);
    const auto name = configure(candumpLog(lines), "speed=max loop");
    OpenChannel channel(name);
    const auto results = readExactly(channel, 2 * lines.size());
    ASSERT_GE(results.size(), 2 * lines.size());
    for (std::size_t i = 0; i < 2 * lines.size(); ++i) {
        EXPECT_EQ(results[i].record.data[0], lines[i % lines.size()].sequence) << i;
        if (i > 0) { // wrapping 32-bit stamps: the difference, read signed, is never negative
            EXPECT_GE(static_cast<std::int32_t>(results[i].record.timeStamp - results[i - 1].record.timeStamp), 0) << i;
        }
    }
}

// Step Cycle: up to and with the next cycle start of sensor 1, then nothing more until told.
TEST_F(Replay, StepUntilDeliversUpToTheIdentifierAndPauses)
{
    const auto lines = twoSensorLog(3);
    const auto name = configure(candumpLog(lines), "speed=1");
    const auto player = [&] {
        OpenChannel probe(name); // the player exists once the channel has been opened
        return canl2::findReplay(name);
    }();
    ASSERT_TRUE(player);
    player->pause();
    player->seekToFrame(0);
    OpenChannel channel(name);

    player->stepUntil(0x310); // the first frame is itself a cycle start
    EXPECT_EQ(sequencesOf(channel.collect(1)), (std::vector<std::uint8_t>{0}));
    player->stepUntil(0x310); // one whole cycle of sensor 1, and sensor 2's frames between
    EXPECT_EQ(sequencesOf(channel.collect(5)), (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));
    const auto status = player->status();
    EXPECT_FALSE(status.playing);
    EXPECT_EQ(status.frameIndex, 6u);
    EXPECT_EQ(status.position, lines[5].micros);
    EXPECT_EQ(player->countOfId(0x310, status.frameIndex), 2u);
    EXPECT_EQ(channel.counters().received, 6u) << "nothing after the step's last frame";
}

TEST_F(Replay, SeekFromAnotherThreadWhileTheDriverDelivers)
{
    const auto lines = twoSensorLog(200); // 1000 frames
    const auto name = configure(candumpLog(lines), "speed=max loop");
    OpenChannel channel(name);
    const auto player = canl2::findReplay(name);
    ASSERT_TRUE(player);

    // Steering races the driver thread, which delivers as fast as the channel takes the frames.
    std::atomic<bool> reading{true};
    std::thread reader([&] {
        while (reading.load()) {
            if (!platform::waitFor(channel.event(), 10).signaled())
                continue;
            ReceiveRecord record{};
            while (CANL2_read_ac(channel.handle(), &record) > 0) {
            }
        }
    });
    for (int round = 0; round < 200; ++round) {
        player->seek((round * 7'919) % lines.back().micros);
        player->setSpeed(round % 3 == 0 ? canl2::kReplayMaxSpeed : 50);
        if (round % 5 == 0)
            player->pause();
        else
            player->play();
        (void)player->status();
    }
    player->pause();
    reading.store(false);
    reader.join();

    // Once steered to a frame, the channel delivers from exactly there. First everything the player
    // gave before the pause is read, including a frame the driver thread was still handing on.
    for (int wait = 0; wait < canl2_test::kHangGuardMs / 10; ++wait) {
        ReceiveRecord record{};
        while (CANL2_read_ac(channel.handle(), &record) > 0) {
        }
        const auto counters = channel.counters();
        if (counters.received == player->status().deliveredSinceOpen &&
            counters.received == counters.delivered + counters.dropped)
            break;
        platform::waitFor(channel.event(), 10);
    }
    player->seekToFrame(124);
    player->stepUntil(0x320); // frames 124 … 128: sensor 2's next cycle start is frame 128
    ASSERT_EQ(lines[128].id, 0x320u);
    std::vector<std::uint8_t> expected;
    for (std::size_t i = 124; i <= 128; ++i)
        expected.push_back(lines[i].sequence);
    EXPECT_EQ(sequencesOf(channel.collect(expected.size())), expected);
}

TEST_F(Replay, SeekLandsOnTheFirstFrameAtOrAfterTheTime)
{
    const auto lines = twoSensorLog(2);
    const auto name = configure(candumpLog(lines), "speed=max");
    { OpenChannel probe(name); }
    const auto player = canl2::findReplay(name);
    player->pause();
    player->seek(lines[3].micros - 1);
    EXPECT_EQ(player->status().frameIndex, 3u);
    EXPECT_EQ(player->lastOfIdAtOrBefore(0x310, lines[7].micros), std::optional<std::size_t>(5));
    EXPECT_EQ(player->lastOfIdAtOrBefore(0x320, lines[0].micros), std::nullopt);
    OpenChannel channel(name);
    player->play();
    const auto results = channel.collect(lines.size() - 3);
    ASSERT_EQ(results.size(), lines.size() - 3);
    EXPECT_EQ(results.front().record.data[0], lines[3].sequence);
}

// A compressed log replays as its plain content, and a seek lands where it does in the plain one
// (it reads the log from its start up to there: slower, not otherwise different).
TEST_F(Replay, AGzipLogReplaysAndSeeksAsThePlainOne)
{
    if (::access("/usr/bin/gzip", X_OK) != 0)
        GTEST_SKIP() << "gzip is not installed (scripts/setup)";
    const auto lines = twoSensorLog(2000); // 10,000 frames: several index blocks
    const auto name = configure(candumpLog(lines), "speed=max");
    const std::string plain = m_config->file("logs/test.log");
    ASSERT_EQ(std::system(("gzip -c < '" + plain + "' > '" + plain + ".gz' && mv '" + plain + ".gz' '" + plain + "'").c_str()), 0);
    { OpenChannel probe(name); }
    const auto player = canl2::findReplay(name);
    player->pause();
    player->index().waitUntilComplete();
    EXPECT_EQ(player->status().frameCount, lines.size());
    player->seek(lines[7777].micros);
    EXPECT_EQ(player->status().frameIndex, 7777u);
    OpenChannel channel(name);
    player->play();
    std::vector<std::uint8_t> first = sequencesOf(channel.collect(3));
    first.resize(3); // a drain may bring more
    EXPECT_EQ(first, (std::vector<std::uint8_t>{lines[7777].sequence, lines[7778].sequence, lines[7779].sequence}));
}

// Where the Test Tool's replay bar stands: a seek to a frame's own time lands on that frame, and the
// cycle count before a frame leaves that frame out.
TEST_F(Replay, SeekToAFramesOwnTimeLandsOnItAndCountsLeaveTheFrameOut)
{
    const auto lines = twoSensorLog(3); // 0x310 at frames 0, 5 and 10
    const auto name = configure(candumpLog(lines), "speed=max");
    { OpenChannel probe(name); }
    const auto player = canl2::findReplay(name);
    player->pause();
    player->seek(lines[5].micros);
    EXPECT_EQ(player->status().frameIndex, 5u);
    player->seek(lines[5].micros + 1);
    EXPECT_EQ(player->status().frameIndex, 6u);
    EXPECT_EQ(player->countOfId(0x310, 0), 0u);
    EXPECT_EQ(player->countOfId(0x310, 5), 1u);
    EXPECT_EQ(player->countOfId(0x310, 6), 2u);
    EXPECT_EQ(player->countOfId(0x310, lines.size()), 3u);
}

// A log keeps its file order; a stamp that goes back in time is delivered at the one before, so the
// channel's stamps never run backwards.
TEST_F(Replay, StampsThatGoBackwardsInTheLogNeverGoBackwardsOnTheChannel)
{
    const auto name = configure(candumpLog({{0, 0x310, 1}, {2'000, 0x311, 2}, {1'000, 0x312, 3}, {3'000, 0x313, 4}}));
    OpenChannel channel(name);
    const auto results = channel.collect(4);
    ASSERT_EQ(sequencesOf(results), (std::vector<std::uint8_t>{1, 2, 3, 4}));
    const auto gap = [&](std::size_t i) {
        return static_cast<std::int32_t>(results[i].record.timeStamp - results[0].record.timeStamp);
    };
    EXPECT_EQ(gap(1), 2'000);
    EXPECT_EQ(gap(2), 2'000);
    EXPECT_EQ(gap(3), 3'000);
}

// Speed divides the log's gaps on the clock, not only in the stamps: 1.6 s of log at speed 4 take
// 0.4 s. The bounds are wide (the log's own length above): a multiplied wait would take 6.4 s.
TEST_F(Replay, AtSpeedFourALogTakesAQuarterOfItsLengthOnTheClock)
{
    const auto name = configure(candumpLog({{0, 0x310, 1}, {800'000, 0x311, 2}, {1'600'000, 0x312, 3}}), "speed=4");
    OpenChannel channel(name);
    ASSERT_EQ(channel.collect(1).size(), 1u);
    const auto first = std::chrono::steady_clock::now();
    ASSERT_EQ(channel.collect(2).size(), 2u);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - first).count();
    EXPECT_GE(seconds, 0.3);
    EXPECT_LT(seconds, 1.6);
}

// A log of several index blocks (4096 frames each): seeks, counts and cycle starts land on the same
// frames as a count over the whole log, at a block's edges too.
TEST_F(Replay, SeeksAndCountsAcrossIndexBlocksAsOverTheWholeLog)
{
    const auto lines = twoSensorLog(4000); // 20000 frames
    const auto name = configure(candumpLog(lines), "speed=max");
    { OpenChannel probe(name); }
    const auto player = canl2::findReplay(name);
    ASSERT_TRUE(player);
    player->pause();
    player->index().waitUntilComplete();
    const auto status = player->status();
    EXPECT_TRUE(status.indexComplete);
    EXPECT_EQ(status.frameCount, lines.size());
    EXPECT_EQ(status.duration, lines.back().micros);
    EXPECT_EQ(status.indexedBytes, status.fileBytes);

    for (const std::size_t at : {std::size_t{0}, std::size_t{4095}, std::size_t{4096}, std::size_t{4097}, std::size_t{8191},
                                 std::size_t{12290}, lines.size() - 1}) {
        std::size_t starts = 0;
        std::optional<std::size_t> lastOfSensor2;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            starts += i < at && lines[i].id == 0x310 ? 1 : 0;
            if (lines[i].id == 0x320 && lines[i].micros <= lines[at].micros)
                lastOfSensor2 = i;
        }
        EXPECT_EQ(player->countOfId(0x310, at), starts) << "frame " << at;
        EXPECT_EQ(player->lastOfIdAtOrBefore(0x320, lines[at].micros), lastOfSensor2) << "frame " << at;
        player->seekToFrame(at);
        EXPECT_EQ(player->status().frameIndex, at);
        EXPECT_EQ(player->status().position, lines[at].micros);
        player->seek(lines[at].micros - 1);
        EXPECT_EQ(player->status().frameIndex, at) << "the first frame at or after the time";
    }
    player->seekToFrame(12290);
    OpenChannel channel(name);
    player->stepUntil(lines[12290].id);
    EXPECT_EQ(sequencesOf(channel.collect(1)), (std::vector<std::uint8_t>{lines[12290].sequence}));
}

TEST(ProcessReplayChannel, ComesFirstInTheChannelListUntilRemoved)
{
    TempDir folder;
    const auto log = folder.write("rec.log", candumpLog({{0, 0x310, 7}}));
    ScopedChannelConfig config("virtual " + uniqueName("v") + " " + uniqueName("bus") + " 0 0 1\n");
    const std::string name = canl2::setProcessReplayChannel(log);
    std::uint32_t size = 0, count = 0;
    ASSERT_EQ(CANL2_get_all_CAN_channels(0, &size, &count, nullptr), 0);
    std::vector<ChannelInfo> list(count);
    ASSERT_EQ(CANL2_get_all_CAN_channels(size, &size, &count, list.data()), 0);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(std::string(list[0].name), name);
    {
        OpenChannel channel(name);
        const auto player = canl2::findReplay(name);
        ASSERT_TRUE(player);
        EXPECT_FALSE(player->status().playing) << "it waits for the program to start it";
        player->play();
        EXPECT_EQ(sequencesOf(channel.collect(1)), (std::vector<std::uint8_t>{7}));
    }
    canl2::setProcessReplayChannel("");
    canl2::forgetReplay(name);
    ASSERT_EQ(CANL2_get_all_CAN_channels(0, &size, &count, nullptr), 0);
    EXPECT_EQ(count, 1u);
}

} // namespace
