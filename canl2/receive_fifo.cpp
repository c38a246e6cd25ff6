/*
 * A single-producer, single-consumer ring of bus events. The producer and consumer positions only
 * ever grow; a slot is the position modulo the capacity. The two sides meet only through atomics,
 * except when the producer waits out its grace time on a condition variable, which the consumer
 * notifies after freeing a slot.
 */
#include "canl2/receive_fifo.h"

namespace canl2 {

// A capacity of 0 becomes 1, so the modulo in push and pop never divides by zero.
ReceiveFifo::ReceiveFifo(std::size_t capacity, std::chrono::milliseconds graceTime)
    : m_slots(capacity == 0 ? 1 : capacity), m_graceTime(graceTime)
{
}

// head minus tail is the number of queued events. For example, with capacity 4, head 10 and tail
// 6, the ring is full.
bool ReceiveFifo::full(std::uint64_t head) const
{
    return head - m_tail.load() >= m_slots.size();
}

ReceiveFifo::Push ReceiveFifo::push(const BusEvent& event)
{
    // Every push attempt counts, including those dropped below.
    m_received.fetch_add(1, std::memory_order_relaxed);
    const std::uint64_t head = m_head.load(std::memory_order_relaxed);
    if (full(head)) {
        // Waiting happens only while the reader is not yet marked stalled. Once it is marked, each
        // later push while full drops at once, without waiting.
        if (!m_readerStalled.load() && !m_stopped.load()) {
            std::unique_lock lock(m_waitMutex);
            m_producerWaiting.store(true);
            // The producer wakes early when a pop frees a slot or stopWaiting runs. Otherwise it
            // wakes after the grace time.
            m_roomMade.wait_for(lock, m_graceTime, [&] { return !full(head) || m_stopped.load(); });
            m_producerWaiting.store(false);
        }
        // Still full after the wait: mark the reader stalled so later pushes skip the wait, and
        // drop this event.
        if (full(head)) {
            m_readerStalled.store(true);
            m_dropped.fetch_add(1, std::memory_order_relaxed);
            return Push::Dropped;
        }
    }
    m_slots[head % m_slots.size()] = event;
    // Sequentially consistent store then load, against the consumer's store of m_tail then load
    // of m_head: either the consumer sees this result, or we see that it has read everything
    // before it and wake it.
    m_head.store(head + 1);
    // A tail equal to the old head means the consumer had taken every earlier event, so it may be
    // sleeping on an empty ring.
    return m_tail.load() == head ? Push::QueuedIntoEmpty : Push::Queued;
}

bool ReceiveFifo::pop(BusEvent& event)
{
    const std::uint64_t tail = m_tail.load(std::memory_order_relaxed);
    if (m_head.load() == tail)
        return false;
    event = m_slots[tail % m_slots.size()];
    m_tail.store(tail + 1);
    m_delivered.fetch_add(1, std::memory_order_relaxed);
    // A read clears the stalled mark, so the next full ring grants the grace time again.
    m_readerStalled.store(false, std::memory_order_relaxed);
    // The mutex is taken only while the producer waits. Holding it for the notify keeps the notify
    // from landing between the producer's check and its sleep.
    if (m_producerWaiting.load()) {
        std::lock_guard lock(m_waitMutex);
        m_roomMade.notify_one();
    }
    return true;
}

bool ReceiveFifo::empty() const
{
    return m_head.load() == m_tail.load();
}

void ReceiveFifo::stopWaiting()
{
    // Set under the mutex for the same reason as in pop: a producer about to sleep must see the
    // flag or get the notify.
    std::lock_guard lock(m_waitMutex);
    m_stopped.store(true);
    m_roomMade.notify_one();
}

ChannelCounters ReceiveFifo::counters() const
{
    // The last two counters stay zero for this FIFO.
    return {m_received.load(), m_delivered.load(), m_dropped.load(), 0, 0};
}

} // namespace canl2
