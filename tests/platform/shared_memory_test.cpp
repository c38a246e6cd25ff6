/*
 * Tests named shared memory, the views mapped from it, and handing a mapping over by releasing it
 * from its view. Creating again under an already used name must give new zeroed memory and must
 * leave an earlier released mapping as it was. Two views of one SharedMemory must see the same
 * bytes. Failures come back as errno values.
 */
#include "platform/shared_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace platform;

namespace {

// Size of every region and view in these tests.
constexpr std::size_t kBatchBytes = 640;

// True when every byte in the range equals value, and also when size is 0.
bool allBytesAre(const void* data, std::size_t size, unsigned char value)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    return std::all_of(bytes, bytes + size, [value](unsigned char b) { return b == value; });
}

} // namespace

TEST(SharedMemory, EveryCreationUnderTheSameNameGivesFreshMemory)
{
    SharedMemory first;
    ASSERT_EQ(first.create("SharedMem01", kBatchBytes), 0);
    MappedView firstView;
    ASSERT_EQ(firstView.map(first), 0);
    std::memset(firstView.data(), 0xAB, kBatchBytes);
    ASSERT_EQ(firstView.flush(), 0);
    // The mapping stays in place and its address passes to the caller, who must unmap it later
    // with unmapView and the same size, as the end of this test does.
    void* handedOver = firstView.release(); // now owned by the "processing thread"
    first.close();

    SharedMemory second;
    ASSERT_EQ(second.create("SharedMem01", kBatchBytes), 0);
    MappedView secondView;
    ASSERT_EQ(secondView.map(second), 0);
    // A different address shows the second create made a new mapping instead of reusing the first.
    EXPECT_NE(secondView.data(), handedOver);
    EXPECT_TRUE(allBytesAre(secondView.data(), kBatchBytes, 0)) << "a new batch starts zeroed";
    std::memset(secondView.data(), 0xCD, kBatchBytes);

    EXPECT_TRUE(allBytesAre(handedOver, kBatchBytes, 0xAB)) << "the handed-over batch must stay untouched";
    EXPECT_EQ(unmapView(handedOver, kBatchBytes), 0);
}

TEST(SharedMemory, ViewsOfOneMappingShareTheirBytes)
{
    SharedMemory memory;
    ASSERT_EQ(memory.create("SharedMem01", kBatchBytes), 0);
    MappedView a, b;
    ASSERT_EQ(a.map(memory), 0);
    ASSERT_EQ(b.map(memory), 0);
    static_cast<char*>(a.data())[kBatchBytes - 1] = 42;
    EXPECT_EQ(static_cast<char*>(b.data())[kBatchBytes - 1], 42);
}

TEST(SharedMemory, ViewMovesKeepOneOwner)
{
    SharedMemory memory;
    ASSERT_EQ(memory.create("SharedMem01", kBatchBytes), 0);
    MappedView first;
    ASSERT_EQ(first.map(memory), 0);
    void* address = first.data();
    MappedView second = std::move(first);
    EXPECT_FALSE(first.valid());
    EXPECT_EQ(second.data(), address);
    EXPECT_EQ(first.unmap(), 0); // nothing to unmap: must not touch the moved view
    static_cast<char*>(second.data())[0] = 1;
    EXPECT_EQ(second.unmap(), 0);
    EXPECT_FALSE(second.valid());
}

TEST(SharedMemory, BadRequestsAreRefusedWithErrnoValues)
{
    SharedMemory memory;
    // A zero size is refused with EINVAL before any memory exists.
    EXPECT_EQ(memory.create("SharedMem01", 0), EINVAL);
    MappedView view;
    // A SharedMemory that was never created has nothing to map, giving EBADF, and flushing a view
    // that was never mapped gives EINVAL.
    EXPECT_EQ(view.map(memory), EBADF);
    EXPECT_EQ(view.flush(), EINVAL);
    EXPECT_EQ(unmapView(nullptr, kBatchBytes), EINVAL);
}
