// The object history: a cycle's slots in, in time order, bounded, and what a frame that is no
// picture of positions leaves out.
#include <vector>

#include <gtest/gtest.h>

#include "radar/object_history.h"
#include "radar/target_store.h"

namespace {

// x and radius get the same value, so a sample can be told apart by either field; a nonzero
// detectionFlag makes a frame opening with this record one that addCycle skips.
TargetRecord target(std::uint8_t slot, double x, std::uint32_t stamp, std::uint8_t detectionFlag = 0)
{
    TargetRecord t;
    t.objectIndex = slot;
    t.x = x;
    t.radius = x;
    t.timeStamp = stamp;
    t.detectionFlag = detectionFlag;
    return t;
}

SensorFrame frameOf(std::initializer_list<TargetRecord> targets)
{
    SensorFrame frame;
    for (const TargetRecord& t : targets)
        frame.targets.push_back(t);
    return frame;
}

TEST(ObjectHistory, EachSlotKeepsItsLastRecordPerCycleInTimeOrder)
{
    ObjectHistory history;
    EXPECT_TRUE(history.empty());
    // Slot 2 comes twice in one cycle; only its later record, stamped 1200, is kept, so it holds
    // one sample, not two.
    history.addCycle(frameOf({target(0, 5.0, 1000), target(2, 9.0, 1100), target(2, 9.5, 1200)}));
    history.addCycle(frameOf({target(0, 6.0, 51000)}));
    // Slot 0 gains one sample from each of the two cycles, and slot 1, never reported, stays
    // empty.
    EXPECT_EQ(history.size(0), 2u);
    EXPECT_EQ(history.size(1), 0u);
    ASSERT_EQ(history.size(2), 1u);
    EXPECT_FLOAT_EQ(history.at(2, 0).x, 9.5f) << "the later record of a slot reported twice";
    EXPECT_EQ(history.latest(), 51000u);

    std::vector<float> since;
    // Of slot 0's samples, stamped 1000 and 51000, only the later lies past 2000; its radius, 6.0,
    // is what the callback collects.
    history.forEachSince(0, 2000, [&](const HistorySample& sample) { since.push_back(sample.radius); });
    EXPECT_EQ(since, std::vector<float>{6.0f});

    // A frame opening with an unscaled record adds nothing.
    history.addCycle(frameOf({target(0, 200.0, 90000, 1)}));
    // The skipped frame leaves slot 0 at the two samples it had.
    EXPECT_EQ(history.size(0), 2u);
    history.clear();
    EXPECT_TRUE(history.empty());
    // clear() also resets latest() to zero, not only the slots.
    EXPECT_EQ(history.latest(), 0u);
}

TEST(ObjectHistory, KeepsTheNewestSamplesWhenFullAndAcrossTheStampsWrap)
{
    ObjectHistory history;
    // Starting 100000 below the 32-bit maximum with steps of 1000, the stamps wrap once 100 steps
    // have passed.
    std::uint32_t stamp = 0xFFFFFFFFu - 100'000;
    const std::size_t cycles = ObjectHistory::kSlotCapacity + 10;
    for (std::size_t i = 0; i < cycles; ++i, stamp += 1000)
        history.addCycle(frameOf({target(1, static_cast<double>(i), stamp)}));
    ASSERT_EQ(history.size(1), ObjectHistory::kSlotCapacity);
    // Ten cycles more than the capacity: the ten oldest samples, x 0 to 9, are dropped, so index 0
    // holds x 10 and the last index the newest.
    EXPECT_FLOAT_EQ(history.at(1, 0).x, 10.0f);
    EXPECT_FLOAT_EQ(history.at(1, ObjectHistory::kSlotCapacity - 1).x, static_cast<float>(cycles - 1));
    for (std::size_t i = 1; i < history.size(1); ++i)
        ASSERT_EQ(history.at(1, i).time - history.at(1, i - 1).time, 1000u) << i;
    int counted = 0;
    // A bound of latest minus 4999 admits latest and the four samples 1000, 2000, 3000 and 4000
    // before it; the one 5000 back falls outside.
    history.forEachSince(1, history.latest() - 4999, [&](const HistorySample&) { ++counted; });
    EXPECT_EQ(counted, 5);
}

} // namespace
