// The channel FIFO on its own: signalling, overflow, and the grace time for a slow reader.

#include "canl2/receive_fifo.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace {

using canl2::BusEvent;
using canl2::ReceiveFifo;
using namespace std::chrono_literals;

// A standard-data event told apart only by its frame id, which the tests use to check order.
BusEvent eventWithId(std::uint32_t id)
{
    BusEvent event;
    event.result = canl2::kStdData;
    event.frame.id = id;
    return event;
}

TEST(ReceiveFifo, AsksForASignalOnlyWhenTheReaderHadReadEverything)
{
    // Capacity 8, no grace time. A push reports QueuedIntoEmpty only when the reader has popped
    // everything; with 2 still queued after one pop, pushing 3 is only Queued.
    ReceiveFifo fifo(8, 0ms);
    EXPECT_EQ(fifo.push(eventWithId(1)), ReceiveFifo::Push::QueuedIntoEmpty);
    EXPECT_EQ(fifo.push(eventWithId(2)), ReceiveFifo::Push::Queued);
    BusEvent event;
    ASSERT_TRUE(fifo.pop(event));
    EXPECT_EQ(fifo.push(eventWithId(3)), ReceiveFifo::Push::Queued) << "the reader has not yet seen 2";
    ASSERT_TRUE(fifo.pop(event));
    ASSERT_TRUE(fifo.pop(event));
    EXPECT_EQ(event.frame.id, 3u);
    EXPECT_FALSE(fifo.pop(event));
    EXPECT_EQ(fifo.push(eventWithId(4)), ReceiveFifo::Push::QueuedIntoEmpty);
}

TEST(ReceiveFifo, FullFifoDropsTheNewestAndCountsEveryResult)
{
    // Capacity 3 and no grace: ids 4 and 5 are dropped at once, yet received counts all five; the
    // three kept are the oldest.
    ReceiveFifo fifo(3, 0ms);
    for (std::uint32_t id = 1; id <= 5; ++id)
        fifo.push(eventWithId(id));
    auto counters = fifo.counters();
    EXPECT_EQ(counters.received, 5u);
    EXPECT_EQ(counters.dropped, 2u);
    BusEvent event;
    for (std::uint32_t id = 1; id <= 3; ++id) {
        ASSERT_TRUE(fifo.pop(event));
        EXPECT_EQ(event.frame.id, id);
    }
    EXPECT_FALSE(fifo.pop(event));
    EXPECT_EQ(fifo.counters().delivered, 3u);
    EXPECT_EQ(fifo.push(eventWithId(6)), ReceiveFifo::Push::QueuedIntoEmpty) << "room again after reading";
}

TEST(ReceiveFifo, FullFifoWaitsForAReaderThatIsReading)
{
    ReceiveFifo fifo(2, std::chrono::milliseconds(60000)); // the reader always comes first
    fifo.push(eventWithId(1));
    fifo.push(eventWithId(2));
    std::thread reader([&] {
        BusEvent event;
        fifo.pop(event);
    });
    // The FIFO is full, so this push waits within the 60 s grace until the reader thread's pop
    // makes room, and nothing is dropped.
    EXPECT_NE(fifo.push(eventWithId(3)), ReceiveFifo::Push::Dropped);
    reader.join();
    EXPECT_EQ(fifo.counters().dropped, 0u);
}

TEST(ReceiveFifo, StopEndsTheGraceWaitAndLaterOnesAtOnce)
{
    ReceiveFifo fifo(1, std::chrono::milliseconds(60000));
    fifo.push(eventWithId(1));
    std::thread closer([&] { fifo.stopWaiting(); });
    // stopWaiting from the other thread ends this push's wait with Dropped; the push of 3 after it
    // drops without waiting at all.
    EXPECT_EQ(fifo.push(eventWithId(2)), ReceiveFifo::Push::Dropped);
    closer.join();
    EXPECT_EQ(fifo.push(eventWithId(3)), ReceiveFifo::Push::Dropped);
}

TEST(ReceiveFifo, ProducerAndConsumerThreadsLoseAndReorderNothing)
{
    constexpr std::uint32_t kCount = 200000;
    // 64 slots for 200,000 events: the producer keeps filling the FIFO and must wait on the
    // consumer, which polls and yields when it finds it empty.
    ReceiveFifo fifo(64, std::chrono::milliseconds(60000));
    std::thread producer([&] {
        for (std::uint32_t id = 0; id < kCount; ++id)
            fifo.push(eventWithId(id));
    });
    std::uint32_t received = 0, outOfOrder = 0;
    BusEvent event;
    while (received < kCount) {
        if (!fifo.pop(event)) {
            std::this_thread::yield();
            continue;
        }
        outOfOrder += event.frame.id != received;
        ++received;
    }
    producer.join();
    EXPECT_EQ(outOfOrder, 0u);
    EXPECT_EQ(fifo.counters().dropped, 0u);
}

} // namespace
