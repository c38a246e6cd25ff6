// The recorder on the real reader over the scripted driver: every kind of result, in order, as
// candump lines with the channel's gaps; a full queue drops and counts; a full disk ends the
// recording and nothing else.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "can_test_support.h"
#include "test_tool/can/batch_registry.h"
#include "test_tool/can/frame_recorder.h"
#include "test_tool/can/softing_can.h"
#include "radar/target_store.h"

namespace {

std::vector<std::string> linesOf(const std::string& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// "(seconds.micros) interface frame" split into its time in microseconds and the rest.
std::pair<std::int64_t, std::string> splitLine(const std::string& line)
{
    const auto close = line.find(')');
    const auto point = line.find('.');
    if (line.empty() || line[0] != '(' || close == std::string::npos || point == std::string::npos)
        return {-1, line};
    const std::int64_t micros = std::stoll(line.substr(1, point - 1)) * 1'000'000 + std::stoll(line.substr(point + 1, close - point - 1));
    return {micros, line.substr(close + 2)};
}

class FrameRecorderTest : public testing::Test {
protected:
    void SetUp() override { resetTargetStore(); }
    void TearDown() override
    {
        m_reader.reset();
        BatchRegistry::instance().releaseRetired();
        resetTargetStore();
    }

    // A reader on a scripted channel whose frames come after our send, offering them to m_recorder.
    void startReader(const std::string& script)
    {
        m_config.emplace(scriptedChannelLine(), std::vector<std::pair<std::string, std::string>>{{"reader.script", script}});
        m_reader = std::make_unique<CSoftingCan>();
        m_reader->setRecorder(m_recorder);
        ASSERT_EQ(m_reader->Init(), 0);
        ASSERT_TRUE(m_reader->threadRunning());
    }
    void releaseFrames()
    {
        const std::uint8_t payload[8] = {};
        ASSERT_EQ(CANL2_send_data(m_reader->channelHandle(), 0x100, 0, 8, payload), 0) << canl2::lastErrorText();
    }

    LogCapture m_log;
    MessageBoxRecorder m_boxes;
    TempDir m_folder;
    std::optional<ScopedChannelConfig> m_config;
    std::shared_ptr<FrameRecorder> m_recorder = std::make_shared<FrameRecorder>();
    std::unique_ptr<CSoftingCan> m_reader;
};

TEST_F(FrameRecorderTest, WritesEveryResultTheReaderReadsInOrderWithTheChannelsGaps)
{
    startReader("await-send\n"
                "std-data 0x330 8 28 8A 24 88 94 3C B4 00 t=1000\n"
                "std-remote 0x331 8 t=2000\n"
                "ext-data 0x12345 8 01 02 03 04 05 06 07 08 t=3500\n"
                "bus-state 2 t=4000\n"
                "error-frame t=5000\n"
                "ack-std-data 0x150 8 05 00 00 00 00 00 00 FF t=6000\n"
                "result 4 t=7000\n"
                "std-data 0x335 2 AA BB t=8000\n"
                "bus-state 3 t=9000\n");
    const std::string path = m_folder.file("recording.log");
    std::string why;
    ASSERT_TRUE(m_recorder->start(path, m_reader->channelName(), why)) << why;
    releaseFrames();
    ASSERT_TRUE(waitUntil([&] { return m_recorder->counters().written == 8 && m_recorder->counters().unwritable == 1; }));
    m_recorder->stop();

    const std::string channel = m_reader->channelName();
    const std::vector<std::pair<std::int64_t, std::string>> expected{
        {1000, channel + " 330#288A2488943CB400"}, {2000, channel + " 331#R8"},
        {3500, channel + " 00012345#0102030405060708"},
        {4000, channel + " 20000004#0030000000000000"}, // error-passive, as Linux reports it
        {5000, channel + " 20000000#0000000000000000"}, {6000, channel + " 150#05000000000000FF"},
        {8000, channel + " 335#AABB"},                   {9000, channel + " 20000040#0000000000000000"}};
    const auto lines = linesOf(path);
    ASSERT_EQ(lines.size(), expected.size());
    const auto first = splitLine(lines[0]).first;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto [micros, rest] = splitLine(lines[i]);
        EXPECT_EQ(rest, expected[i].second);
        EXPECT_EQ(micros - first, expected[i].first - 1000) << lines[i];
    }
    const auto counters = m_recorder->counters();
    EXPECT_EQ(counters.dropped, 0u);
    EXPECT_FALSE(counters.failed);
}

// A stamp a little older than the one before (read out of order) is written a little before it,
// never a whole lap of the 32-bit clock (71 minutes) ahead.
TEST_F(FrameRecorderTest, AStampSlightlyOlderThanTheOneBeforeIsWrittenJustBeforeIt)
{
    startReader("await-send\n"
                "std-data 0x330 1 01 t=1000\n"
                "std-data 0x331 1 02 t=995\n"
                "std-data 0x332 1 03 t=2000\n");
    const std::string path = m_folder.file("recording.log");
    std::string why;
    ASSERT_TRUE(m_recorder->start(path, m_reader->channelName(), why)) << why;
    releaseFrames();
    ASSERT_TRUE(waitUntil([&] { return m_recorder->counters().written == 3; }));
    m_recorder->stop();
    const auto lines = linesOf(path);
    ASSERT_EQ(lines.size(), 3u);
    const auto first = splitLine(lines[0]).first;
    EXPECT_EQ(splitLine(lines[1]).first - first, -5) << lines[1];
    EXPECT_EQ(splitLine(lines[2]).first - first, 1000) << lines[2];
}

TEST_F(FrameRecorderTest, AFullQueueDropsAndCounts)
{
    ReceiveRecord record{};
    record.identifier = 0x310;
    record.dataLength = 8;
    for (std::size_t i = 0; i < FrameRecorder::kQueueEntries + 3; ++i)
        m_recorder->offer(canl2::kStdData, record);
    EXPECT_EQ(m_recorder->counters().dropped, 3u);

    // A recording starts empty: what waited from before is not its own.
    std::string why;
    ASSERT_TRUE(m_recorder->start(m_folder.file("after.log"), "x", why)) << why;
    m_recorder->stop();
    EXPECT_TRUE(linesOf(m_folder.file("after.log")).empty());
    EXPECT_EQ(m_recorder->counters().dropped, 0u);
}

TEST_F(FrameRecorderTest, AFullDiskEndsTheRecordingAndTheReaderGoesOn)
{
    std::string script = "await-send\n";
    for (int i = 0; i < 64; ++i)
        script += "std-data 0x310 8 01 02 03 04 05 06 07 08\n";
    startReader(script);
    std::string why;
    ASSERT_TRUE(m_recorder->start("/dev/full", m_reader->channelName(), why)) << why;
    releaseFrames();
    ASSERT_TRUE(waitUntil([&] { return m_recorder->counters().failed; }));
    EXPECT_NE(m_recorder->failure().find("/dev/full: No space left on device"), std::string::npos)
        << m_recorder->failure();
    EXPECT_FALSE(m_recorder->accepting());
    // The reader read on through the failure: every frame reached it.
    ASSERT_TRUE(waitUntil([&] {
        ChannelCounters channel{};
        return CANL2_get_fifo_counters(m_reader->channelHandle(), &channel) == 0 && channel.delivered == 64;
    }));
    EXPECT_TRUE(m_reader->threadRunning());
    m_recorder->stop();
    EXPECT_FALSE(m_recorder->recording());
}

} // namespace
