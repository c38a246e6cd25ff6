// The CAN reader on the scripted driver, with the real processing object at the other end of the
// pipe: what is opened and shown, what is stored and dropped, the log of a whole run.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "can_test_support.h"
#include "test_tool/can/batch_registry.h"
#include "test_tool/can/can_acquisition.h"
#include "test_tool/can/can_data.h"
#include "test_tool/can/softing_can.h"
#include "radar/decoder.h"
#include "radar/target_store.h"

namespace {

// Everything that reached the decoder, batch by batch.
// With holdFirst(), the processing thread stays in the first batch (holding its slot) until
// the gate it returns is opened.
struct DecodedRecords {
    std::mutex lock;
    std::vector<std::vector<CanRecord>> batches;
    std::shared_ptr<Gate> firstEntered;
    std::shared_ptr<Gate> firstHeld;

    std::shared_ptr<Gate> holdFirst()
    {
        firstEntered = std::make_shared<Gate>();
        firstHeld = std::make_shared<Gate>();
        return firstHeld;
    }
    CCanData::BatchTap tap()
    {
        return [this, entered = firstEntered, held = firstHeld](const CanRecord* records, std::size_t count) {
            if (held && !entered->isOpen()) {
                entered->open();
                held->waitOpen();
            }
            std::lock_guard guard(lock);
            batches.emplace_back(records, records + count);
        };
    }
    std::vector<CanRecord> all()
    {
        std::lock_guard guard(lock);
        std::vector<CanRecord> records;
        for (const auto& batch : batches)
            records.insert(records.end(), batch.begin(), batch.end());
        return records;
    }
    std::size_t largestBatch()
    {
        std::lock_guard guard(lock);
        std::size_t largest = 0;
        for (const auto& batch : batches)
            largest = std::max(largest, batch.size());
        return largest;
    }
};

// The product's acquisition, with the tap that collects what is decoded, started as the application does.
class Acquisition {
public:
    explicit Acquisition(DecodedRecords& decoded, std::size_t batchSlots = BatchPool::kDefaultSlots)
        : m_acquisition(nullptr, m_isExit, {}, batchSlots)
    {
        m_acquisition.setBatchTap(decoded.tap());
        m_started = m_acquisition.start() == 0;
        m_isExit = 0;
    }

    // The reader first, then the processing object.
    void stop() { m_acquisition.stop(); }
    bool started() const { return m_started; }

    // Frames announced before the processing object has opened the pipe are lost by design, so
    // the scripts begin with "await-send": this send lets them come.
    void releaseFrames()
    {
        const std::uint8_t payload[8] = {};
        EXPECT_EQ(CANL2_send_data(can().channelHandle(), 0x100, 0, 8, payload), 0) << canl2::lastErrorText();
    }
    CSoftingCan& can() { return *m_acquisition.reader(); }
    CCanData& data() { return *m_acquisition.processing(); }
    const DecoderStats& stats() const { return m_acquisition.stats(); }

private:
    std::atomic<int> m_isExit{0};
    CanAcquisition m_acquisition;
    bool m_started = false;
};

class SoftingCanTest : public testing::Test {
protected:
    void SetUp() override { resetTargetStore(); }
    void TearDown() override
    {
        BatchRegistry::instance().releaseRetired();
        resetTargetStore();
    }

    LogCapture m_log;
    MessageBoxRecorder m_boxes;
    DecodedRecords m_decoded;
};

std::string stdData(unsigned id, const std::string& bytes = "01 02 03 04 05 06 07 08")
{
    char head[64];
    std::snprintf(head, sizeof head, "std-data 0x%03X 8 ", id);
    return head + bytes + "\n";
}

// Init's outcome for each way the channel can fail, and the box shown.
struct OpenCase {
    const char* name;
    std::string config;
    std::string script;
    int result;
    std::vector<std::string> boxes;
};

void PrintTo(const OpenCase& c, std::ostream* out)
{
    *out << c.name;
}

class SoftingCanOpenTest : public SoftingCanTest, public testing::WithParamInterface<OpenCase> {};

TEST_P(SoftingCanOpenTest, InitResultBoxAndThread)
{
    const OpenCase& c = GetParam();
    ScopedChannelConfig config(c.config, {{"reader.script", c.script}});
    {
        CSoftingCan can;
        EXPECT_EQ(can.Init(), c.result);
        EXPECT_FALSE(can.threadRunning());
    }
    EXPECT_EQ(m_boxes.texts(), c.boxes);
    EXPECT_FALSE(m_log.contains("[Success] Create working thread SoftingCan successfully"));
}

const std::string kScripted = scriptedChannelLine();

TEST_F(SoftingCanTest, FailedCanCallLogsTheReasonTheCanLayerGives)
{
    ScopedChannelConfig config(kScripted, {{"reader.script", "fail INIL2_initialize_channel -6\n"}});
    CSoftingCan can;
    EXPECT_EQ(can.Init(), 0);
    const auto messages = m_log.messages();
    const bool explained = std::any_of(messages.begin(), messages.end(), [](const std::string& m) {
        return m.starts_with("[Error] INIL2_initialize_channel failed: ") && m.find("scripted failure") != std::string::npos;
    });
    EXPECT_TRUE(explained) << testing::PrintToString(messages);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, SoftingCanOpenTest,
    testing::Values(OpenCase{"EmptyChannelList", "# no channels\n", "", -1, {}},
                    OpenCase{"ChannelListFails", kScripted + "fail CANL2_get_all_CAN_channels -9\n", "", -1, {}},
                    OpenCase{"ChannelHeldElsewhere", kScripted, "fail INIL2_initialize_channel -6\n", 0,
                             {"INIL2_initialize_channel failed"}},
                    OpenCase{"FifoModeFails", kScripted, "fail CANL2_initialize_fifo_mode -9\n", 0, {}}),
    [](const testing::TestParamInfo<OpenCase>& info) { return info.param.name; });

TEST_F(SoftingCanTest, StandardDataFramesReachTheDecoderInOrderAndEverythingElseIsDropped)
{
    auto config = scriptedChannel("await-send\n"
                                  "std-data 0x330 8 28 8A 24 88 94 3C B4 00 t=1000\n"
                                  "std-remote 0x331 8\n"
                                  "ext-data 0x12345 8 01 02 03 04 05 06 07 08\n"
                                  "bus-state 2\n"
                                  "error-frame\n"
                                  "ack-std-data 0x150 8 05 00 00 00 00 00 00 FF\n"
                                  "result 4\n"
                                  "std-data 0x335 2 AA BB t=2000\n"
                                  "std-data 0x3A0 8 00 00 00 00 00 00 00 00 t=3000\n");
    Acquisition acquisition(m_decoded);
    ASSERT_TRUE(acquisition.started());
    acquisition.releaseFrames();

    ASSERT_TRUE(waitUntil([&] { return m_decoded.all().size() == 3; }));
    const auto records = m_decoded.all();
    EXPECT_EQ(records[0].id, 0x330u);
    EXPECT_EQ(records[0].dataLength, 8);
    EXPECT_EQ(records[0].data[0], 0x28);
    EXPECT_EQ(records[0].data[6], 0xB4);
    EXPECT_EQ(records[0].timeStamp, 1000u);
    EXPECT_EQ(records[1].id, 0x335u);
    EXPECT_EQ(records[1].dataLength, 2); // as delivered; all eight bytes are still carried
    EXPECT_EQ(records[1].data[1], 0xBB);
    EXPECT_EQ(records[1].data[2], 0x00);
    EXPECT_EQ(records[1].timeStamp, 2000u);
    EXPECT_EQ(records[2].id, 0x3A0u);

    // Every stored frame went through MarkReceived: 0x330 marks sensor 3 and the block.
    EXPECT_TRUE(SensorTable::instance().isPresent(3));
    EXPECT_EQ(SensorTable::instance().baseId.load(), 0x300);

    ASSERT_TRUE(waitUntil([&] { return acquisition.can().counters().otherResults == 6; }));
    EXPECT_EQ(acquisition.can().counters().framesStored, 3u);
    EXPECT_EQ(acquisition.can().counters().framesDropped, 0u);
}

TEST_F(SoftingCanTest, FramesShorterThanAnObjectMessageAreStoredButMarkNoSensorAndAreNotDecoded)
{
    auto config = scriptedChannel("await-send\n"
                                  "std-data 0x330 8 28 8A 24 88 94 3C B4 00\n"
                                  "std-data 0x12C 2 01 02\n" // best-CT report: sensor digit 2, block 0x100
                                  "std-data 0x310 1 28\n"
                                  "std-data 0x331 8 28 8A 24 88 94 3C B4 00\n");
    Acquisition acquisition(m_decoded);
    ASSERT_TRUE(acquisition.started());
    acquisition.releaseFrames();

    ASSERT_TRUE(waitUntil([&] { return m_decoded.all().size() == 4; }));
    EXPECT_TRUE(SensorTable::instance().isPresent(3));
    EXPECT_FALSE(SensorTable::instance().isPresent(1));
    EXPECT_EQ(SensorTable::instance().baseId.load(), 0x300) << "the short 0x12C moved the block";
    ASSERT_TRUE(waitUntil([&] { return acquisition.stats().skipped().shortFramesTotal() == 2; }));
    EXPECT_EQ(acquisition.stats().skipped().shortFrames[0].load(), 1u);
    EXPECT_EQ(acquisition.stats().skipped().shortFrames[1].load(), 1u);
}

TEST_F(SoftingCanTest, BatchesHoldAtMostThirtyTwoRecordsAndNoFrameWaitsForLaterTraffic)
{
    std::string script = "await-send\n";
    for (unsigned i = 0; i < 100; ++i)
        script += stdData(0x311, "00 00 00 00 00 00 00 00 t=" + std::to_string(i));
    script += "nothing\n";
    script += stdData(0x312); // a lone frame after an idle moment still goes out at once
    auto config = scriptedChannel(script);
    Acquisition acquisition(m_decoded);
    ASSERT_TRUE(acquisition.started());
    acquisition.releaseFrames();

    ASSERT_TRUE(waitUntil([&] { return m_decoded.all().size() == 101; }));
    const auto records = m_decoded.all();
    for (unsigned i = 0; i < 100; ++i)
        ASSERT_EQ(records[i].timeStamp, i);
    EXPECT_EQ(records[100].id, 0x312u);
    EXPECT_LE(m_decoded.largestBatch(), kBatchRecords);
    EXPECT_EQ(acquisition.can().counters().batchesUnsent, 0u);
}

TEST_F(SoftingCanTest, StartAndStopAreLoggedInOrder)
{
    auto config = scriptedChannel("await-send\n" + stdData(0x310));
    Acquisition acquisition(m_decoded);
    ASSERT_TRUE(acquisition.started());
    acquisition.releaseFrames();
    ASSERT_TRUE(waitUntil([&] { return m_decoded.all().size() == 1; }));
    ASSERT_TRUE(m_log.waitFor("[Success] Create working thread SoftingCan successfully"));
    ASSERT_TRUE(m_log.waitFor("[Success] Create working thread ProcessCanData successfully"));

    acquisition.stop();

    const auto lines = m_log.messages();
    // The reader's release waits for its thread; the processing stop comes after it.
    EXPECT_TRUE(appearsInOrder(lines, {"[Success] Create working thread SoftingCan successfully",
                                       "Send thread SoftingCan terminate signal.",
                                       "[Success] Working thread softingCAN exited.",
                                       "Send thread ProcessCanData terminate signal.",
                                       "[Check] Jump out the while loop.", "ClosePipe."}));
    EXPECT_TRUE(appearsInOrder(lines, {"[Success] Create working thread ProcessCanData successfully",
                                       "Send thread ProcessCanData terminate signal.",
                                       "[Check] Jump out the while loop.",
                                       "[Success] Working thread ProcessCanData exited."}));
    for (const std::string& line : lines) {
        EXPECT_NE(line.rfind("[Warning]", 0), 0u) << line;
        EXPECT_NE(line, "Force thread ProcessCanData to terminate.");
    }
    EXPECT_EQ(g_lastSelectedSensor.load(), 10);
    EXPECT_TRUE(m_boxes.texts().empty());
}

TEST_F(SoftingCanTest, AnIdleReaderLeavesItsWaitAtOnceOnStop)
{
    auto config = scriptedChannel("");
    auto can = std::make_unique<CSoftingCan>();
    ASSERT_EQ(can->Init(), 0);
    ASSERT_TRUE(m_log.waitFor("[Success] Create working thread SoftingCan successfully"));
    can->Stop();
    ASSERT_TRUE(m_log.waitFor("[Success] Working thread softingCAN exited."));
    can.reset();
    EXPECT_FALSE(m_log.contains("[Warning] Thread SoftingCan did not stop within 2 s; it is let go."));
}

// The channel's close and the run flag race the reader's own loop; the stop event ends whatever
// wait the reader is in, so a reader stopped right after traffic woke it never needs the 2 s wait.
TEST_F(SoftingCanTest, AReaderStoppedRightAfterTrafficWokeItEndsPromptly)
{
    std::string script;
    for (int i = 0; i < 20; ++i)
        script += "await-send\n" + stdData(0x311);
    auto config = scriptedChannel(script);
    for (int round = 0; round < 20; ++round) {
        auto can = std::make_unique<CSoftingCan>();
        ASSERT_EQ(can->Init(), 0);
        const std::uint8_t payload[8] = {};
        ASSERT_EQ(CANL2_send_data(can->channelHandle(), 0x100, 0, 8, payload), 0);
        ASSERT_TRUE(waitUntil([&] { return can->counters().framesStored == 1; }));
        can.reset();
        ASSERT_FALSE(m_log.contains("[Warning] Thread SoftingCan did not stop within 2 s; it is let go."))
            << "round " << round;
    }
}

TEST_F(SoftingCanTest, ASecondPipeServerOfTheSameNameIsRefusedWithItsBox)
{
    CSoftingCan first;
    CSoftingCan second;
    ASSERT_EQ(first.CreatePipeServer(), 0);
    EXPECT_EQ(second.CreatePipeServer(), -1);
    EXPECT_EQ(m_boxes.texts(), std::vector<std::string>{"CreateNamedPipe failed with " + std::to_string(EADDRINUSE) + ".\n"});
}

// A pool of two slots while the processing thread holds one: the reader fills the other, hands
// it over and then drops what it has no slot for, counts and logs it; once the held batch is
// released storing goes on, and everything stored is decoded.
TEST_F(SoftingCanTest, FramesWithoutAFreeBatchSlotAreDroppedCountedAndLogged)
{
    std::string script = "await-send\n" + stdData(0x310) + "await-send\n";
    for (int i = 0; i < 40; ++i)
        script += stdData(0x311);
    script += "await-send\n";
    for (int i = 0; i < 5; ++i)
        script += stdData(0x312);
    auto config = scriptedChannel(script);
    std::shared_ptr<Gate> held = m_decoded.holdFirst();
    Acquisition acquisition(m_decoded, 2);
    ASSERT_TRUE(acquisition.started());
    auto storedOrDropped = [&] {
        const auto counters = acquisition.can().counters();
        return counters.framesStored + counters.framesDropped;
    };
    acquisition.releaseFrames();
    ASSERT_TRUE(m_decoded.firstEntered->waitOpen()); // the first batch's slot is held

    acquisition.releaseFrames();
    ASSERT_TRUE(waitUntil([&] { return storedOrDropped() == 41; }));
    EXPECT_GT(acquisition.can().counters().framesDropped, 0u);
    ASSERT_TRUE(waitUntil([&] {
        for (const std::string& line : m_log.messages())
            if (line.rfind("[Error] No shared memory for a CAN batch: ", 0) == 0)
                return true;
        return false;
    }));

    // The processing thread lets go: once it has moved on to the second batch the first one's slot
    // is back, and the next drain stores again.
    held->open();
    const std::uint64_t storedSoFar = acquisition.can().counters().framesStored;
    ASSERT_TRUE(waitUntil([&] { return m_decoded.all().size() == storedSoFar; }));
    acquisition.releaseFrames();
    ASSERT_TRUE(waitUntil([&] { return storedOrDropped() == 46; }));
    const ReaderCounters counters = acquisition.can().counters();
    EXPECT_EQ(counters.framesStored + counters.framesDropped, 46u);
    ASSERT_TRUE(waitUntil([&] { return m_decoded.all().size() == counters.framesStored; }));
    EXPECT_EQ(m_decoded.all().front().id, 0x310u);
    EXPECT_EQ(m_decoded.all().back().id, 0x312u);
    EXPECT_EQ(counters.batchesUnsent, 0u);
    EXPECT_TRUE(m_boxes.texts().empty()); // a full pool is the log's business, not the operator's
    ASSERT_TRUE(waitUntil([&] {
        for (const std::string& line : m_log.messages())
            if (line.rfind("[Warning] Shared memory for CAN batches is back; ", 0) == 0)
                return true;
        return false;
    }));
}

TEST_F(SoftingCanTest, AReaderThreadThatDoesNotEndIsLetGoAndEndsOnWhatItOwns)
{
    auto config = scriptedChannel("await-send\n" + stdData(0x310));

    // The reader thread is held in the message box of a pool that cannot be made (it maps the pool
    // as it starts), as an operator would hold it.
    auto boxShown = std::make_shared<Gate>();
    auto boxConfirmed = std::make_shared<Gate>();
    struct RestoreHandler {
        platform::MessageBoxHandler previous;
        ~RestoreHandler() { platform::setMessageBoxHandler(previous); }
    } restore{platform::setMessageBoxHandler([boxShown, boxConfirmed](const std::string&, const std::string&) {
        boxShown->open();
        boxConfirmed->waitOpen();
    })};
    Acquisition acquisition(m_decoded, 0);
    ASSERT_TRUE(acquisition.started());
    ASSERT_TRUE(boxShown->waitOpen());

    acquisition.stop(); // the reader's release waits 2 s, then lets the thread go
    EXPECT_TRUE(m_log.contains("[Warning] Thread SoftingCan did not stop within 2 s; it is let go."));
    EXPECT_FALSE(m_log.contains("[Success] Working thread softingCAN exited."));

    boxConfirmed->open();
    ASSERT_TRUE(m_log.waitFor("[Success] Working thread softingCAN exited."));
    acquisition.stop();
    EXPECT_EQ(BatchRegistry::instance().size(), 0u); // nothing it handed over was left behind
}

} // namespace
