// The processing object on a real pipe, with batches handed over the way the reader does it:
// what reaches the decoder, what is refused, and every way its stop can go.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "can_test_support.h"
#include "platform/thread.h"
#include "test_tool/can/batch_registry.h"
#include "test_tool/can/can_data.h"
#include "test_tool/can/null_displays.h"
#include "radar/decoder_stats.h"
#include "radar/target_store.h"
#include "test_tool/support/log.h"

namespace {

const std::string kStopSignal = "Send thread ProcessCanData terminate signal.";
const std::string kJumpOut = "[Check] Jump out the while loop.";
const std::string kExited = "[Success] Working thread ProcessCanData exited.";
const std::string kClosePipe = "ClosePipe.";
const std::string kForced = "Force thread ProcessCanData to terminate.";
const std::string kLeaveProcessPkt = "[Warning] leave ProcessPkt 1 .";

bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.rfind(prefix, 0) == 0;
}

int countStartingWith(const std::vector<std::string>& lines, const std::string& prefix)
{
    int count = 0;
    for (const std::string& line : lines)
        count += startsWith(line, prefix) ? 1 : 0;
    return count;
}

// Records the identifiers of every batch the processing thread passes to the decoder.
struct TapRecorder {
    std::mutex lock;
    std::vector<std::vector<std::uint32_t>> batches;

    CCanData::BatchTap tap()
    {
        return [this](const CanRecord* records, std::size_t count) {
            std::vector<std::uint32_t> ids;
            for (std::size_t i = 0; i < count; ++i)
                ids.push_back(records[i].id);
            std::lock_guard guard(lock);
            batches.push_back(ids);
        };
    }
    std::vector<std::vector<std::uint32_t>> seen()
    {
        std::lock_guard guard(lock);
        return batches;
    }
};

// The radar view's notification as the application's send behaves: the first one is held until
// the UI thread would take it; the send gives up once the run flag is clear (`honoursRunFlag`),
// or waits for `release` whatever the flag says (a thread stuck elsewhere).
class HeldDisplays : public NullDisplays {
public:
    struct Shared {
        Gate entered;
        Gate release;
        Gate destroyed;
    };

    HeldDisplays(const std::atomic<bool>& runFlag, std::shared_ptr<Shared> shared, bool honoursRunFlag)
        : NullDisplays(runFlag), m_runFlag(runFlag), m_shared(std::move(shared)), m_honoursRunFlag(honoursRunFlag)
    {
    }
    ~HeldDisplays() override { m_shared->destroyed.open(); }

    bool sendTargetUpdateToMainFrameChildren(int /*sensor*/) override
    {
        if (m_honoursRunFlag && !m_runFlag.load())
            return false;
        if (m_shared->entered.isOpen())
            return true;
        m_shared->entered.open();
        if (!m_honoursRunFlag)
            return m_shared->release.waitOpen();
        waitUntil([&] { return !m_runFlag.load(); });
        return false; // given up: the UI thread never took it
    }

private:
    const std::atomic<bool>& m_runFlag;
    std::shared_ptr<Shared> m_shared;
    bool m_honoursRunFlag;
};

class CanDataTest : public testing::Test {
protected:
    void SetUp() override { resetTargetStore(); }
    void TearDown() override
    {
        BatchRegistry::instance().releaseRetired();
        resetTargetStore();
    }

    std::unique_ptr<CCanData> makeProcessing(CCanData::DisplayFactory factory = nullptr)
    {
        // The decoder's log lines go to the Test Tool's log, as the acquisition has them.
        auto data = std::make_unique<CCanData>(std::move(factory), m_isExit,
                                               std::make_shared<DecoderStats>([](const char* line) { WriteLog(line); }));
        data->setBatchTap(m_tap.tap());
        return data;
    }

    std::unique_ptr<CCanData> makeHeld(std::shared_ptr<HeldDisplays::Shared> shared, bool honoursRunFlag)
    {
        return makeProcessing([shared, honoursRunFlag](const std::atomic<bool>& runFlag) {
            return std::make_unique<HeldDisplays>(runFlag, shared, honoursRunFlag);
        });
    }

    LogCapture m_log;
    std::atomic<int> m_isExit{0};
    TapRecorder m_tap;
};

TEST_F(CanDataTest, ConstructionEmptiesEveryFrameOfTheStore)
{
    appendTarget(g_displayFrames[2], TargetRecord{});
    appendTarget(g_summaryFrames[8], TargetRecord{});
    CCanData data(nullptr, m_isExit);
    for (int i = 0; i < kSensorCount; ++i) {
        EXPECT_TRUE(g_displayFrames[i].targets.empty());
        EXPECT_TRUE(g_summaryFrames[i].targets.empty());
    }
    m_isExit = 1; // never started: nothing to wait for
}

TEST_F(CanDataTest, AnnouncedBatchesAreDecodedInOrderAndUnmapped)
{
    BatchFeeder feeder;
    auto data = makeProcessing();
    ASSERT_EQ(data->Start(), 0);
    ASSERT_TRUE(m_log.waitFor("[Success] Create working thread ProcessCanData successfully"));
    const int viewsBefore = mappedBatchViews();

    feeder.send({makeRecord(0x310), makeRecord(0x311), makeRecord(0x312)});
    feeder.send({}); // an empty batch still goes through ProcessPkt and is unmapped
    feeder.send({makeRecord(0x320)});
    ASSERT_TRUE(waitUntil([&] { return data->counters().batchesProcessed == 3; }));

    using Ids = std::vector<std::uint32_t>;
    EXPECT_EQ(m_tap.seen(), (std::vector<Ids>{{0x310, 0x311, 0x312}, {}, {0x320}}));
    EXPECT_EQ(data->counters().recordsProcessed, 4u);
    EXPECT_EQ(data->counters().messagesRejected, 0u);
    EXPECT_EQ(g_summaryFrames[0].targets.size(), 3u); // the decoder ran on them
    EXPECT_EQ(BatchRegistry::instance().size(), 0u);
    EXPECT_EQ(mappedBatchViews(), viewsBefore);

    feeder.disconnect();
    data->Stop();
}

// As around a Configuration Tool launch: the reader goes with batches it handed over but never
// announced. The processing object's stop frees them, launch after launch.
TEST_F(CanDataTest, StopFreesTheBatchesOfReadersReleasedBeforeThem)
{
    const int viewsBefore = mappedBatchViews();
    for (int launch = 0; launch < 3; ++launch) {
        BatchFeeder feeder;
        auto data = makeProcessing();
        ASSERT_EQ(data->Start(), 0);
        {
            CSharedMem reader;
            for (int batch = 0; batch < 4; ++batch) {
                reader.Append(makeRecord(0x310));
                reader.HandOver();
            }
        }
        feeder.disconnect();
        data->Stop();
        EXPECT_EQ(BatchRegistry::instance().size(), 0u) << "launch " << launch;
    }
    EXPECT_EQ(mappedBatchViews(), viewsBefore);
}

TEST_F(CanDataTest, MessagesThatNameNoBatchInHandAreLoggedAndIgnored)
{
    BatchFeeder feeder;
    auto data = makeProcessing();
    ASSERT_EQ(data->Start(), 0);

    const PipeMessage decoded = feeder.send({makeRecord(0x310)});
    ASSERT_TRUE(waitUntil([&] { return data->counters().batchesProcessed == 1; }));
    EXPECT_EQ(feeder.sendRaw(&decoded, sizeof decoded), 0); // replay of a released batch
    ASSERT_TRUE(waitUntil([&] { return data->counters().messagesRejected == 1; }));

    // A batch handed over but not yet announced. (Its memory may lie where the released one
    // was: an address alone cannot tell a replay from a new batch, hence the replay above first.)
    CSharedMem other;
    other.Append(makeRecord(0x330));
    other.HandOver();
    const PipeMessage pending{other.previousView(), other.handedOverCount()};

    int onStack = 0;
    const PipeMessage strayAddress{&onStack, 20};
    const PipeMessage wrongCount{pending.address, 640};
    const std::uint64_t shortMessage = 20;

    EXPECT_EQ(feeder.sendRaw(&strayAddress, sizeof strayAddress), 0); // not a batch at all
    EXPECT_EQ(feeder.sendRaw(&wrongCount, sizeof wrongCount), 0);     // a batch, but not that size
    EXPECT_EQ(feeder.sendRaw(&shortMessage, sizeof shortMessage), 0); // not a whole message
    ASSERT_TRUE(waitUntil([&] { return data->counters().messagesRejected == 4; }));
    EXPECT_EQ(countStartingWith(m_log.messages(), "[Error] Pipe message ignored"), 4);

    // The refused messages left the pending batch alone: its own announcement still works.
    EXPECT_EQ(feeder.sendRaw(&pending, sizeof pending), 0);
    ASSERT_TRUE(waitUntil([&] { return data->counters().batchesProcessed == 2; }));
    using Ids = std::vector<std::uint32_t>;
    EXPECT_EQ(m_tap.seen(), (std::vector<Ids>{{0x310}, {0x330}}));

    feeder.disconnect();
    data->Stop();
}

TEST_F(CanDataTest, StopOfAThreadSpinningOnADisconnectedPipeEndsAfterTheFirstSleep)
{
    BatchFeeder feeder;
    auto data = makeProcessing();
    ASSERT_EQ(data->Start(), 0);
    ASSERT_TRUE(m_log.waitFor("[Success] Create working thread ProcessCanData successfully"));
    feeder.disconnect(); // the reader's stop comes first

    data->Stop();

    EXPECT_EQ(m_isExit.load(), 1);
    EXPECT_FALSE(data->threadRunning());
    EXPECT_EQ(g_lastSelectedSensor.load(), 10);
    const auto lines = m_log.messages();
    EXPECT_TRUE(appearsInOrder(lines, {kStopSignal, kJumpOut, kClosePipe}));
    EXPECT_TRUE(appearsInOrder(lines, {kJumpOut, kExited}));
    EXPECT_EQ(countStartingWith(lines, "[Warning]"), 0);
    EXPECT_EQ(countStartingWith(lines, kForced), 0);
}

TEST_F(CanDataTest, StopDuringANotificationEndsWithoutTheForcedEnd)
{
    auto shared = std::make_shared<HeldDisplays::Shared>();
    BatchFeeder feeder;
    auto data = makeHeld(shared, true);
    ASSERT_EQ(data->Start(), 0);
    feeder.send({makeRecord(0x310), makeRecord(0x311), makeRecord(0x312)});
    ASSERT_TRUE(shared->entered.waitOpen());

    data->Stop();

    EXPECT_EQ(m_isExit.load(), 1);
    EXPECT_FALSE(data->threadRunning());
    const auto lines = m_log.messages();
    EXPECT_TRUE(appearsInOrder(lines, {kStopSignal, kLeaveProcessPkt, kJumpOut, kClosePipe}));
    EXPECT_EQ(countStartingWith(lines, "[Warning] Thread ProcessCanData may not stop."), 0);
    EXPECT_EQ(countStartingWith(lines, kForced), 0);
    EXPECT_EQ(BatchRegistry::instance().size(), 0u); // the batch it was decoding is released
}

TEST_F(CanDataTest, AThreadStuckElsewhereIsWarnedAboutAndLetGoWithoutTouchingFreedObjects)
{
    auto shared = std::make_shared<HeldDisplays::Shared>();
    BatchFeeder feeder;
    auto data = makeHeld(shared, false);
    ASSERT_EQ(data->Start(), 0);
    feeder.send({makeRecord(0x310), makeRecord(0x311)});
    ASSERT_TRUE(shared->entered.waitOpen());

    data->Stop();

    EXPECT_EQ(g_lastSelectedSensor.load(), 10);
    EXPECT_TRUE(appearsInOrder(m_log.messages(), {kStopSignal, "[Warning] Thread ProcessCanData may not stop. isExit:0 m_run:0",
                                                  kClosePipe, kForced}));
    data.reset(); // the owner frees the object at once

    // The thread comes back later, leaves the batch and ends on what it still owns.
    shared->release.open();
    ASSERT_TRUE(shared->destroyed.waitOpen());
    const auto lines = m_log.messages();
    EXPECT_TRUE(appearsInOrder(lines, {kForced, kLeaveProcessPkt, kJumpOut, kExited}));
    EXPECT_EQ(m_isExit.load(), 0); // a thread that was let go no longer reports to the owner
    EXPECT_EQ(BatchRegistry::instance().size(), 0u);
}

TEST_F(CanDataTest, WithoutAPipeStartFailsAtOnceAndStartsNoThread)
{
    auto data = makeProcessing();
    testing::internal::CaptureStdout();
    EXPECT_EQ(data->Start(), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Could not open pipe. GLE=" + std::to_string(platform::kPipeMissing) + "\n");
    EXPECT_FALSE(data->threadRunning());
    EXPECT_FALSE(m_log.contains("[Success] Create working thread ProcessCanData successfully"));
    m_isExit = 1; // never started: nothing to wait for
}

} // namespace
