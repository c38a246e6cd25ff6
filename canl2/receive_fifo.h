#pragma once
// A channel's bounded receive FIFO: one producer (the channel's driver thread), one consumer
// (CANL2_read_ac; the channel lets one reader in at a time). The FIFO itself takes no lock on
// the way through.
//
// When it is full the producer gives the reader a grace time (1 s) to make room; a reader
// that lets it pass counts as stalled, and from then on the newest results are dropped at once
// and counted, until it reads again. On the virtual bus the grace time turns into back-pressure
// on the sender, so fast local traffic is not lost because a reader was descheduled for a
// moment (a loaded machine can hold a thread back for hundreds of milliseconds); on SocketCAN the kernel's socket buffer holds what arrives meanwhile.

#include "canl2/canl2.h"
#include "canl2/driver.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace canl2 {

class ReceiveFifo {
public:
    enum class Push {
        Queued,
        QueuedIntoEmpty, // the reader may be waiting: signal it
        Dropped,
    };

    explicit ReceiveFifo(std::size_t capacity, std::chrono::milliseconds graceTime = std::chrono::milliseconds(1000));

    Push push(const BusEvent& event);
    bool pop(BusEvent& event);
    bool empty() const;
    // Ends a grace wait at once, and every later one (the channel closes).
    void stopWaiting();

    ChannelCounters counters() const;
    std::size_t capacity() const { return m_slots.size(); }

private:
    bool full(std::uint64_t head) const;

    std::vector<BusEvent> m_slots;
    const std::chrono::milliseconds m_graceTime;
    alignas(64) std::atomic<std::uint64_t> m_head{0}; // next slot the producer writes
    alignas(64) std::atomic<std::uint64_t> m_tail{0}; // next slot the consumer reads
    alignas(64) std::atomic<std::uint64_t> m_received{0};
    std::atomic<std::uint64_t> m_dropped{0};
    std::atomic<std::uint64_t> m_delivered{0};
    std::atomic<bool> m_readerStalled{false};
    std::atomic<bool> m_producerWaiting{false};
    std::atomic<bool> m_stopped{false};
    std::mutex m_waitMutex; // only for the producer's grace wait
    std::condition_variable m_roomMade;
};

} // namespace canl2
