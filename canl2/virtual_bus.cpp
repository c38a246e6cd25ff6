#include "canl2/virtual_bus.h"
#include "canl2/virtual_bus_file.h"

#include "canl2/shrink_guard.h"
#include "canl2/time_stamp.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>

namespace canl2 {
namespace {

constexpr std::uint64_t kWriting = ~std::uint64_t{0}; // slot sequence while a sender fills it
constexpr auto kLagLimit = std::chrono::milliseconds(2000); // longer than the FIFO grace time
constexpr int kSpinsBeforeSleep = 200; // a reader looks this often (a few microseconds) before it sleeps
constexpr int kFewestSpins = 4;        // the spin budget of a reader whose spinning keeps going unrewarded
// A reader with nothing to read still looks this often whether its bus file is intact: a file
// shrunk or emptied under it wakes nobody.
constexpr auto kBusCheckInterval = std::chrono::seconds(1);

void cpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

void futexWait(std::atomic<std::uint32_t>& word, std::uint32_t expected, const timespec* timeout)
{
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT, expected, timeout, nullptr, 0);
}

void futexWakeAll(std::atomic<std::uint32_t>& word)
{
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

timespec toTimespec(std::chrono::nanoseconds left)
{
    if (left.count() < 0)
        left = std::chrono::nanoseconds(0);
    return {static_cast<time_t>(left.count() / 1'000'000'000), static_cast<long>(left.count() % 1'000'000'000)};
}

class VirtualBusNode final : public Driver {
public:
    VirtualBusNode(JoinedBus joined, SenderMode mode)
        : m_file(std::move(joined)), m_bus(m_file.bus), m_index(m_file.index), m_node(m_bus->nodes[m_index]),
          m_senderMode(mode)
    {
        m_guard.guard(m_bus, sizeof(BusMemory));
        // 24 bits of the slot's generation and the slot index: unique among the nodes whose
        // frames can still be in the ring.
        m_id = static_cast<std::uint32_t>(((m_node.state.load() >> 1) & 0xFFFFFF) << 8 | m_index);
        m_cursor = m_node.cursor.load();
    }

    ~VirtualBusNode() override { leave(); }

    ReadStatus read(BusEvent& event, int timeoutMs) override;
    int send(const Frame& frame) override;
    void cancel() override;
    void beginReception() override { m_node.holdsBack.store(1); }
    std::uint64_t framesLost() const override { return m_lost.load(); }

private:
    bool nodeAlive(std::size_t index) const;
    bool busBroken(bool lookAtTheFile = false);
    void waitForRoom(std::uint64_t sequence);
    void afterRead();
    void leave();

    JoinedBus m_file;
    BusMemory* m_bus;
    std::size_t m_index;
    NodeRecord& m_node;
    ShrinkGuard m_guard;
    SenderMode m_senderMode;
    std::uint32_t m_id = 0;
    std::uint64_t m_cursor = 0;       // reader side only
    // Reader side only: spinning pays while frames follow each other within a few microseconds;
    // with frames far apart (a real bus at its limit sends one every 111 us) every spin ends in
    // sleep anyway, so the budget halves on each such sleep and is restored by a spin that finds
    // a frame.
    int m_spinBudget = kSpinsBeforeSleep;
    std::uint64_t m_knownMinCursor = 0; // sender side, under the send lock
    std::atomic<std::uint64_t> m_lost{0};
    std::atomic<bool> m_cancelled{false};
};

// True once the bus file was shrunk or emptied under this node; the error then says so. Every
// later read and send fails: what the memory holds is no longer the bus.
bool VirtualBusNode::busBroken(bool lookAtTheFile)
{
    // A file cut to a size that keeps the pages a waiting reader touches faults nobody: its size
    // is looked at on every wake of such a reader.
    struct stat info {};
    const bool cut = lookAtTheFile && ::fstat(m_file.fd.get(), &info) == 0
                     && info.st_size < static_cast<off_t>(sizeof(BusMemory));
    if (!cut && !m_guard.tripped() && m_bus->magic == kVirtualBusMagic)
        return false;
    m_error = m_file.path + " was shrunk or emptied under this node; it has left the bus";
    return true;
}

bool VirtualBusNode::nodeAlive(std::size_t index) const
{
    return index == m_index || nodeSlotAlive(m_file.fd.get(), index);
}

// Under the send lock: waits until every node that holds senders back has room for the frame
// `sequence`, drops nodes that died, and gives up on live ones after kLagLimit.
void VirtualBusNode::waitForRoom(std::uint64_t sequence)
{
    if (sequence - m_knownMinCursor < kRingSize)
        return; // cursors only grow: the last minimum is still a safe bound
    const auto deadline = std::chrono::steady_clock::now() + kLagLimit;
    for (;;) {
        std::uint64_t minCursor = sequence;
        bool full = false;
        for (std::size_t i = 0; i < kVirtualBusMaxNodes; ++i) {
            NodeRecord& node = m_bus->nodes[i];
            const std::uint64_t state = node.state.load();
            if (!(state & 1) || !node.holdsBack.load() || node.lagging.load())
                continue;
            const std::uint64_t cursor = node.cursor.load();
            if (sequence - cursor < kRingSize) {
                minCursor = std::min(minCursor, cursor);
                continue;
            }
            if (!nodeAlive(i)) {
                std::uint64_t expected = state;
                node.state.compare_exchange_strong(expected, state & ~std::uint64_t{1});
                continue;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                node.lagging.store(1);
                continue;
            }
            full = true;
        }
        if (!full) {
            m_knownMinCursor = minCursor;
            return;
        }
        m_bus->waitingSenders.fetch_add(1);
        const std::uint32_t word = m_bus->roomWord.load();
        bool stillFull = false;
        for (std::size_t i = 0; i < kVirtualBusMaxNodes && !stillFull; ++i) {
            NodeRecord& node = m_bus->nodes[i];
            stillFull = (node.state.load() & 1) && node.holdsBack.load() && !node.lagging.load() &&
                        sequence - node.cursor.load() >= kRingSize;
        }
        if (stillFull) {
            const timespec timeout = toTimespec(deadline - std::chrono::steady_clock::now());
            futexWait(m_bus->roomWord, word, &timeout);
        }
        m_bus->waitingSenders.fetch_sub(1);
    }
}

int VirtualBusNode::send(const Frame& frame)
{
    if (busBroken())
        return kErrorDriver;
    int locked = ::pthread_mutex_lock(&m_bus->sendLock);
    if (locked == EOWNERDEAD) {
        // A sender died inside: its frame was never published, so the slot is simply reused.
        ::pthread_mutex_consistent(&m_bus->sendLock);
        locked = 0;
    }
    if (locked != 0) {
        m_error = std::string("virtual bus send lock: ") + std::strerror(locked);
        return kErrorDriver;
    }
    const std::uint64_t sequence = m_bus->published.load(std::memory_order_relaxed);
    if (m_senderMode == SenderMode::WaitsForChannels)
        waitForRoom(sequence);

    std::uint64_t data = 0;
    std::memcpy(&data, frame.data.data(), sizeof data);
    const std::uint64_t header = (frame.id & 0x1FFFFFFFu) | (std::uint64_t{frame.extended} << 29) |
                                 (std::uint64_t{frame.remote} << 30) | (std::uint64_t{frame.dlc} << 32);
    Slot& slot = m_bus->slots[sequence & kRingMask];
    // Sequence lock: a reader that finds kWriting or another sequence after copying knows it
    // was overtaken.
    slot.sequence.store(kWriting, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    // Stamped as it goes onto the bus: the moment every node receives it.
    slot.origin.store(std::uint64_t{microsecondsNow()} << 32 | m_id, std::memory_order_relaxed);
    slot.header.store(header, std::memory_order_relaxed);
    slot.data.store(data, std::memory_order_relaxed);
    slot.sequence.store(sequence, std::memory_order_release);
    m_bus->published.store(sequence + 1);
    ::pthread_mutex_unlock(&m_bus->sendLock);
    if (busBroken())
        return kErrorDriver; // the frame went into memory that is no longer the bus

    if (m_bus->sleepingReaders.load() != 0) {
        m_bus->frameWord.fetch_add(1);
        futexWakeAll(m_bus->frameWord);
    }
    return 0;
}

void VirtualBusNode::afterRead()
{
    m_node.cursor.store(m_cursor);
    if (m_bus->waitingSenders.load() != 0 && m_bus->published.load() - m_cursor <= kRingSize / 2) {
        m_bus->roomWord.fetch_add(1);
        futexWakeAll(m_bus->roomWord);
    }
}

ReadStatus VirtualBusNode::read(BusEvent& event, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int spins = 0;
    for (;;) {
        if (m_cancelled.load(std::memory_order_relaxed))
            return ReadStatus::Cancelled;
        if (busBroken())
            return ReadStatus::Failed;
        const std::uint64_t published = m_bus->published.load();
        if (m_cursor < published) {
            if (published - m_cursor > kRingSize) {
                m_lost.fetch_add(published - kRingSize - m_cursor);
                m_cursor = published - kRingSize;
            }
            const Slot& slot = m_bus->slots[m_cursor & kRingMask];
            const std::uint64_t before = slot.sequence.load(std::memory_order_acquire);
            const std::uint64_t origin = slot.origin.load(std::memory_order_relaxed);
            const std::uint64_t header = slot.header.load(std::memory_order_relaxed);
            const std::uint64_t data = slot.data.load(std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_acquire);
            const std::uint64_t after = slot.sequence.load(std::memory_order_relaxed);
            const bool intact = before == m_cursor && after == m_cursor;
            if (spins != 0)
                m_spinBudget = kSpinsBeforeSleep;
            ++m_cursor;
            afterRead();
            if (m_cursor == published && m_node.lagging.load(std::memory_order_relaxed))
                m_node.lagging.store(0);
            if (!intact) {
                m_lost.fetch_add(1); // overwritten while we were behind
                continue;
            }
            Frame& frame = event.frame;
            frame.id = static_cast<std::uint32_t>(header & 0x1FFFFFFFu);
            frame.extended = (header >> 29) & 1;
            frame.remote = (header >> 30) & 1;
            frame.dlc = static_cast<std::uint8_t>(std::min<std::uint64_t>((header >> 32) & 0xFF, 8));
            std::memcpy(frame.data.data(), &data, sizeof data);
            frame.timeStamp = static_cast<std::uint32_t>(origin >> 32);
            event.result = resultForFrame(frame, static_cast<std::uint32_t>(origin) == m_id);
            event.busState = 0;
            return ReadStatus::Event;
        }
        if (++spins < m_spinBudget) {
            cpuRelax();
            continue;
        }
        spins = 0;
        m_spinBudget = std::max(kFewestSpins, m_spinBudget / 2);
        m_bus->sleepingReaders.fetch_add(1);
        const std::uint32_t word = m_bus->frameWord.load();
        if (m_bus->published.load() == m_cursor && !m_cancelled.load()) {
            std::chrono::nanoseconds sleep = kBusCheckInterval;
            if (timeoutMs >= 0) {
                const auto left = deadline - std::chrono::steady_clock::now();
                if (left <= std::chrono::nanoseconds(0)) {
                    m_bus->sleepingReaders.fetch_sub(1);
                    return ReadStatus::TimedOut;
                }
                sleep = std::min<std::chrono::nanoseconds>(sleep, left);
            }
            const timespec timeout = toTimespec(sleep);
            futexWait(m_bus->frameWord, word, &timeout);
        }
        m_bus->sleepingReaders.fetch_sub(1);
        if (busBroken(true))
            return ReadStatus::Failed;
    }
}

void VirtualBusNode::cancel()
{
    m_cancelled.store(true);
    m_bus->frameWord.fetch_add(1);
    futexWakeAll(m_bus->frameWord); // the other sleepers look and sleep again
}

void VirtualBusNode::leave()
{
    m_node.holdsBack.store(0);
    std::uint64_t state = m_node.state.load();
    m_node.state.compare_exchange_strong(state, state & ~std::uint64_t{1});
    // A sender waiting for us can go on now.
    m_bus->roomWord.fetch_add(1);
    futexWakeAll(m_bus->roomWord);
    leaveBusFile(m_file);
    m_guard.release();
    ::munmap(m_bus, sizeof(BusMemory)); // the file closes with m_file
}

} // namespace

std::unique_ptr<Driver> joinVirtualBus(std::string_view busName, std::string& error, SenderMode mode)
{
    std::optional<JoinedBus> joined = joinBusFile(busName, error);
    if (!joined)
        return nullptr;
    return std::make_unique<VirtualBusNode>(std::move(*joined), mode);
}

std::unique_ptr<Driver> openVirtualDriver(const ChannelSpec& spec, std::string& error)
{
    return joinVirtualBus(spec.target, error);
}

} // namespace canl2
