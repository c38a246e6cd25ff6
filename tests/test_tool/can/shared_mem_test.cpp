// The reader's batch buffer: 32 records fill a batch, the 33rd hands it over; every stored
// frame is marked in the sensor table; batches go to the registry; the views are slots of one
// pool, and a pool that cannot be made or has every slot out drops records instead of storing
// into a missing or held view.

#include <cstring>
#include <memory>
#include <optional>
#include <gtest/gtest.h>

#include "can_test_support.h"
#include "test_tool/can/batch_registry.h"
#include "test_tool/can/shared_mem.h"
#include "radar/target_store.h"

namespace {

class SharedMemTest : public testing::Test {
protected:
    void SetUp() override { resetTargetStore(); }
    void TearDown() override
    {
        BatchRegistry::instance().releaseRetired();
        resetTargetStore();
    }
};

const CanRecord* recordsAt(const void* view)
{
    return static_cast<const CanRecord*>(view);
}

TEST_F(SharedMemTest, ThirtyTwoRecordsFillABatchAndTheThirtyThirdHandsItOver)
{
    CSharedMem buffer;
    ASSERT_TRUE(buffer.hasView());
    const void* firstView = buffer.currentView();

    for (std::uint32_t i = 0; i < 32; ++i)
        ASSERT_EQ(buffer.Append(makeRecord(0x311, static_cast<std::uint8_t>(i))), CSharedMem::kStored) << i;
    EXPECT_EQ(buffer.fill(), 640u);
    EXPECT_EQ(buffer.handedOverCount(), 0u);

    EXPECT_EQ(buffer.Append(makeRecord(0x312, 0xAA)), CSharedMem::kHandedOver);
    EXPECT_EQ(buffer.previousView(), firstView);
    EXPECT_EQ(buffer.handedOverCount(), 640u);
    EXPECT_EQ(buffer.fill(), 20u);
    ASSERT_NE(buffer.currentView(), firstView);
    EXPECT_EQ(recordsAt(buffer.currentView())[0].id, 0x312u);
    EXPECT_EQ(recordsAt(buffer.currentView())[0].data[0], 0xAA);

    // The full batch went to the registry with its records untouched, in order.
    auto batch = BatchRegistry::instance().take(firstView, 640);
    ASSERT_TRUE(batch.has_value());
    for (std::uint32_t i = 0; i < 32; ++i) {
        EXPECT_EQ(recordsAt(batch->data())[i].id, 0x311u);
        EXPECT_EQ(recordsAt(batch->data())[i].data[0], i);
    }
}

TEST_F(SharedMemTest, RecordKeepsAllFieldsAndAllEightDataBytes)
{
    CSharedMem buffer;
    CanRecord record{0x335, 2, {1, 2, 3, 4, 5, 6, 7, 8}, 0xDEADBEEF};
    buffer.Append(record);
    buffer.HandOver();
    auto batch = BatchRegistry::instance().take(buffer.previousView(), 20);
    ASSERT_TRUE(batch.has_value());
    EXPECT_EQ(std::memcmp(batch->data(), &record, sizeof record), 0);
}

TEST_F(SharedMemTest, EveryAppendMarksTheSenderWhatEverItsIdentifier)
{
    CSharedMem buffer;
    SensorTable& table = SensorTable::instance();

    buffer.Append(makeRecord(0x330));
    EXPECT_TRUE(table.isPresent(3));
    EXPECT_EQ(table.baseId.load(), 0x300);

    buffer.Append(makeRecord(0x745)); // moves the block, marks nobody
    EXPECT_EQ(table.baseId.load(), 0x700);
    EXPECT_FALSE(table.isPresent(4));

    buffer.Append(makeRecord(0x3A0)); // no sensor: changes nothing
    EXPECT_EQ(table.baseId.load(), 0x700);
    EXPECT_EQ(table.FirstPresentSensor(), 3);

    EXPECT_EQ(buffer.fill(), 60u); // all three are stored
}

TEST_F(SharedMemTest, HandOverOfAnEmptyBufferAnnouncesZeroBytes)
{
    CSharedMem buffer;
    buffer.HandOver();
    EXPECT_EQ(buffer.handedOverCount(), 0u);
    EXPECT_TRUE(BatchRegistry::instance().take(buffer.previousView(), 0).has_value());
}

TEST_F(SharedMemTest, HandedOverBatchesOutliveTheBufferUntilReleasedAsRetired)
{
    const int before = mappedBatchViews();
    void* handedOver = nullptr;
    {
        CSharedMem buffer;
        buffer.Append(makeRecord(0x310));
        buffer.HandOver();
        handedOver = buffer.previousView();
    }
    EXPECT_EQ(mappedBatchViews(), before + 1); // the batch still waits for the processing thread
    EXPECT_EQ(BatchRegistry::instance().releaseRetired(), 1u);
    EXPECT_EQ(mappedBatchViews(), before);
    EXPECT_FALSE(BatchRegistry::instance().take(handedOver, 20).has_value());
}

TEST_F(SharedMemTest, WithoutAPoolRecordsAreDroppedAndTheBoxShownOnce)
{
    MessageBoxRecorder boxes;
    auto exhausted = std::make_unique<DescriptorsExhausted>();
    CSharedMem buffer;
    EXPECT_FALSE(buffer.hasView());
    EXPECT_EQ(buffer.Append(makeRecord(0x311)), CSharedMem::kDropped);
    exhausted->takeFreed();
    EXPECT_FALSE(buffer.Renew());
    EXPECT_EQ(buffer.Append(makeRecord(0x312)), CSharedMem::kDropped);
    exhausted.reset();
    EXPECT_EQ(buffer.droppedRecords(), 2u);
    EXPECT_EQ(buffer.storedRecords(), 0u);
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{"m_rxMemHnd = NULL"});

    // Memory is back: the next attempt maps the pool and storing goes on.
    EXPECT_TRUE(buffer.Renew());
    EXPECT_EQ(buffer.Append(makeRecord(0x315)), CSharedMem::kStored);
    EXPECT_EQ(buffer.fill(), 20u);
    EXPECT_EQ(boxes.texts().size(), 1u);
}

TEST_F(SharedMemTest, APoolWithNoSlotsCannotBeMade)
{
    MessageBoxRecorder boxes;
    CSharedMem buffer(0);
    EXPECT_FALSE(buffer.hasView());
    EXPECT_EQ(buffer.pool(), nullptr);
    EXPECT_EQ(buffer.Append(makeRecord(0x311)), CSharedMem::kDropped);
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{"m_rxMemHnd = NULL"});
}

// Two slots, both handed over: the reader drops and counts, and what the processing thread holds
// (or has yet to take) stays as it was written. A slot is free again only once it is released.
TEST_F(SharedMemTest, AFullPoolDropsAndNeverWritesASlotThatIsOut)
{
    CSharedMem buffer(2);
    ASSERT_EQ(buffer.pool()->slotCount(), 2u);
    buffer.Append(makeRecord(0x311, 1));
    buffer.HandOver();
    void* first = buffer.previousView();
    buffer.Append(makeRecord(0x312, 2));
    buffer.HandOver();
    void* second = buffer.previousView();
    EXPECT_NE(first, second);
    EXPECT_FALSE(buffer.hasView());
    EXPECT_EQ(buffer.pool()->freeSlots(), 0u);

    auto held = BatchRegistry::instance().take(first, 20);
    ASSERT_TRUE(held.has_value());
    for (std::uint8_t i = 0; i < 40; ++i)
        EXPECT_EQ(buffer.Append(makeRecord(0x313, 0xF0)), CSharedMem::kDropped);
    EXPECT_FALSE(buffer.Renew()); // nothing came back
    EXPECT_EQ(buffer.droppedRecords(), 40u);
    EXPECT_EQ(buffer.storedRecords(), 2u);
    EXPECT_EQ(recordsAt(held->data())[0].data[0], 1);
    EXPECT_EQ(recordsAt(second)[0].data[0], 2);

    // The processing thread lets go of its batch: the next record goes into that slot.
    held->release();
    EXPECT_EQ(buffer.Append(makeRecord(0x314, 3)), CSharedMem::kStored);
    EXPECT_EQ(buffer.currentView(), first);
    EXPECT_EQ(recordsAt(second)[0].data[0], 2); // still waiting, untouched
    EXPECT_TRUE(BatchRegistry::instance().take(second, 20).has_value());
}

TEST_F(SharedMemTest, EverySlotGoesBackOnceTheBufferIsGoneAndItsBatchesReleased)
{
    std::shared_ptr<const BatchPool> pool;
    std::optional<BatchSlot> held;
    const int before = mappedBatchViews();
    {
        CSharedMem buffer(8);
        pool = buffer.pool();
        for (int batch = 0; batch < 3; ++batch) {
            buffer.Append(makeRecord(0x311));
            buffer.HandOver();
        }
        held = BatchRegistry::instance().take(buffer.previousView(), 20);
        ASSERT_TRUE(held.has_value());
        EXPECT_EQ(pool->freeSlots(), 4u); // 3 handed over, 1 current
    }
    EXPECT_EQ(pool->freeSlots(), 5u); // the current view went back; 2 wait in the registry, 1 held
    EXPECT_EQ(BatchRegistry::instance().releaseRetired(), 2u);
    EXPECT_EQ(pool->freeSlots(), 7u);
    held.reset();
    EXPECT_EQ(pool->freeSlots(), pool->slotCount());
    pool.reset();
    EXPECT_EQ(mappedBatchViews(), before); // mapped once, unmapped once
}

} // namespace
