#include "canl2/virtual_bus.h"

#include "canl2/shrink_guard.h"
#include "canl2/time_stamp.h"
#include "platform/std_streams.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>

namespace canl2 {
namespace {

constexpr std::uint32_t kMagic = 0x4B564231; // "KVB1"
constexpr std::uint32_t kLayoutVersion = 2;
constexpr std::uint64_t kRingSize = kVirtualBusRingFrames;
constexpr std::uint64_t kRingMask = kRingSize - 1;
static_assert((kRingSize & kRingMask) == 0, "the ring size must be a power of two");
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

struct alignas(64) NodeRecord {
    std::atomic<std::uint64_t> state;    // generation << 1 | active
    std::atomic<std::uint64_t> cursor;   // sequence of the next frame this node reads
    std::atomic<std::uint32_t> holdsBack; // senders wait for this node
    std::atomic<std::uint32_t> lagging;   // a sender gave up waiting for it
};

struct Slot {
    std::atomic<std::uint64_t> sequence;
    std::atomic<std::uint64_t> origin; // time stamp << 32 | sending node's id
    std::atomic<std::uint64_t> header; // id | extended << 29 | remote << 30 | dlc << 32
    std::atomic<std::uint64_t> data;
};

struct BusMemory {
    std::uint32_t magic;
    std::uint32_t layoutVersion;
    std::uint32_t ringSize;
    std::uint32_t maxNodes;
    pthread_mutex_t sendLock; // process-shared, robust
    alignas(64) std::atomic<std::uint64_t> published; // frames sent so far = next sequence
    alignas(64) std::atomic<std::uint32_t> frameWord;  // futex of sleeping readers
    std::atomic<std::uint32_t> sleepingReaders;
    alignas(64) std::atomic<std::uint32_t> roomWord;   // futex of a sender waiting for room
    std::atomic<std::uint32_t> waitingSenders;
    NodeRecord nodes[kVirtualBusMaxNodes];
    Slot slots[kRingSize];
};

static_assert(std::atomic<std::uint64_t>::is_always_lock_free && std::atomic<std::uint32_t>::is_always_lock_free,
              "shared-memory atomics must be lock-free");
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t), "futex words are plain 32-bit words");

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

std::string sharedMemoryName(std::string_view busName)
{
    return "/kelvanore-vbus-" + std::to_string(::geteuid()) + "-" + std::string(busName);
}

struct flock byteLock(short type, off_t start, off_t length)
{
    struct flock lock{};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    return lock;
}

// Takes the bus file's whole-file lock, under which nodes join, leave and the bus is made.
class FileLock {
public:
    explicit FileLock(int fd) : m_fd(fd)
    {
        while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~FileLock() { ::flock(m_fd, LOCK_UN); }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int m_fd;
};

bool initialiseBus(BusMemory& bus, std::string& error)
{
    pthread_mutexattr_t attributes;
    ::pthread_mutexattr_init(&attributes);
    ::pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    ::pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    const int result = ::pthread_mutex_init(&bus.sendLock, &attributes);
    ::pthread_mutexattr_destroy(&attributes);
    if (result != 0) {
        error = std::string("virtual bus mutex: ") + std::strerror(result);
        return false;
    }
    bus.layoutVersion = kLayoutVersion;
    bus.ringSize = kRingSize;
    bus.maxNodes = kVirtualBusMaxNodes;
    bus.magic = kMagic;
    return true;
}

class UniqueFd {
public:
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

bool headerMatches(int fd)
{
    BusMemory header;
    const auto headerSize = offsetof(BusMemory, sendLock);
    if (::pread(fd, &header, headerSize, 0) != static_cast<ssize_t>(headerSize))
        return false;
    return header.magic == kMagic && header.layoutVersion == kLayoutVersion && header.ringSize == kRingSize &&
           header.maxNodes == kVirtualBusMaxNodes;
}

bool layoutMatches(int fd, off_t size)
{
    return size == static_cast<off_t>(sizeof(BusMemory)) && headerMatches(fd);
}

bool anyNodeAlive(int fd)
{
    struct flock anyNode = byteLock(F_WRLCK, 0, kVirtualBusMaxNodes);
    return ::fcntl(fd, F_OFD_GETLK, &anyNode) != 0 || anyNode.l_type != F_UNLCK;
}

class VirtualBusNode final : public Driver {
public:
    VirtualBusNode(std::string name, std::string path, int fd, BusMemory* bus, std::size_t index)
        : m_name(std::move(name)), m_path(std::move(path)), m_fd(fd), m_bus(bus), m_index(index),
          m_node(bus->nodes[index])
    {
        m_guard.guard(bus, sizeof(BusMemory));
        // 24 bits of the slot's generation and the slot index: unique among the nodes whose
        // frames can still be in the ring.
        m_id = static_cast<std::uint32_t>(((m_node.state.load() >> 1) & 0xFFFFFF) << 8 | index);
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
    bool busBroken();
    void waitForRoom(std::uint64_t sequence);
    void afterRead();
    void leave();

    std::string m_name; // shared-memory name
    std::string m_path; // the same in the file system, for messages
    int m_fd;
    BusMemory* m_bus;
    std::size_t m_index;
    NodeRecord& m_node;
    ShrinkGuard m_guard;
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
bool VirtualBusNode::busBroken()
{
    if (!m_guard.tripped() && m_bus->magic == kMagic)
        return false;
    m_error = m_path + " was shrunk or emptied under this node; it has left the bus";
    return true;
}

bool VirtualBusNode::nodeAlive(std::size_t index) const
{
    if (index == m_index)
        return true;
    struct flock query = byteLock(F_WRLCK, static_cast<off_t>(index), 1);
    return ::fcntl(m_fd, F_OFD_GETLK, &query) != 0 || query.l_type != F_UNLCK;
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
    {
        FileLock fileLock(m_fd);
        struct flock release = byteLock(F_UNLCK, static_cast<off_t>(m_index), 1);
        ::fcntl(m_fd, F_OFD_SETLK, &release);
        // Last node out removes the bus; a joiner holds the file lock while it takes its node
        // lock, so it either sees the file gone or keeps it.
        if (!anyNodeAlive(m_fd))
            ::shm_unlink(m_name.c_str());
    }
    m_guard.release();
    ::munmap(m_bus, sizeof(BusMemory));
    ::close(m_fd);
}

} // namespace

bool isValidBusName(std::string_view busName)
{
    if (busName.empty() || busName.size() > 64 || busName[0] == '.')
        return false;
    for (const char c : busName) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                             c == '.' || c == '_' || c == '-';
        if (!allowed)
            return false;
    }
    return true;
}

std::string virtualBusPath(std::string_view busName)
{
    return "/dev/shm" + sharedMemoryName(busName);
}

std::unique_ptr<Driver> joinVirtualBus(std::string_view busName, std::string& error)
{
    if (!isValidBusName(busName)) {
        error = "invalid virtual bus name '" + std::string(busName) +
                "' (letters, digits, '.', '_', '-'; at most 64 characters)";
        return nullptr;
    }
    const std::string name = sharedMemoryName(busName);
    const std::string what = "virtual bus '" + std::string(busName) + "': ";
    auto systemError = [&](const char* call) {
        error = what + call + ": " + std::strerror(errno);
        return nullptr;
    };
    const std::string path = virtualBusPath(busName);
    for (;;) {
        // Made by us with 0600, or opened as it is; never through a symbolic link.
        int raw = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (raw < 0 && errno == EEXIST)
            raw = ::shm_open(name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0);
        if (raw < 0 && errno == ENOENT)
            continue; // the last node removed the bus between the two opens
        if (raw < 0 && errno == ELOOP) {
            error = what + path + " is a symbolic link: refused";
            return nullptr;
        }
        UniqueFd fd(platform::aboveStandardStreams(raw));
        if (fd.get() < 0)
            return systemError("shm_open");
        struct stat info{};
        if (::fstat(fd.get(), &info) != 0)
            return systemError("fstat");
        // /dev/shm is writable by everybody: a file that another user made or may read or change
        // is somebody else's bus, or a trap.
        if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
            error = what + path + (info.st_uid != ::geteuid()
                                       ? " belongs to uid " + std::to_string(info.st_uid) + ", not to this user"
                                       : std::string(" has mode ") + mode + ", not 0600") +
                    ": refused";
            return nullptr;
        }
        FileLock fileLock(fd.get());
        if (::fstat(fd.get(), &info) != 0)
            return systemError("fstat");
        if (info.st_nlink == 0)
            continue; // the last node removed this bus while we opened it: open the new one

        if (!layoutMatches(fd.get(), info.st_size) && anyNodeAlive(fd.get())) {
            // Another layout, or a file shrunk or emptied under its nodes: while they live, it is not ours to remake.
            const bool shrunk = info.st_size == 0 || headerMatches(fd.get());
            error = what + path + (shrunk ? " is in use but was shrunk or emptied under its nodes"
                                          : " is in use by programs with another bus layout");
            return nullptr;
        }
        if (!layoutMatches(fd.get(), info.st_size))
            info.st_size = 0; // new, or left by a build with another layout: made afresh
        const bool fresh = info.st_size == 0;
        if (fresh && (::ftruncate(fd.get(), 0) != 0 || ::ftruncate(fd.get(), sizeof(BusMemory)) != 0))
            return systemError("ftruncate");
        void* mapping = ::mmap(nullptr, sizeof(BusMemory), PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
        if (mapping == MAP_FAILED)
            return systemError("mmap");
        auto* bus = static_cast<BusMemory*>(mapping);
        if (fresh && !initialiseBus(*bus, error)) {
            ::munmap(mapping, sizeof(BusMemory));
            return nullptr;
        }
        for (std::size_t index = 0; index < kVirtualBusMaxNodes; ++index) {
            struct flock take = byteLock(F_WRLCK, static_cast<off_t>(index), 1);
            if (::fcntl(fd.get(), F_OFD_SETLK, &take) != 0)
                continue;
            NodeRecord& node = bus->nodes[index];
            node.holdsBack.store(0);
            node.lagging.store(0);
            node.cursor.store(bus->published.load());
            const std::uint64_t generation = (node.state.load() >> 1) + 1;
            node.state.store(generation << 1 | 1);
            return std::make_unique<VirtualBusNode>(name, path, fd.release(), bus, index);
        }
        ::munmap(mapping, sizeof(BusMemory));
        error = what + "already has " + std::to_string(kVirtualBusMaxNodes) + " nodes";
        return nullptr;
    }
}

std::unique_ptr<Driver> openVirtualDriver(const ChannelSpec& spec, std::string& error)
{
    return joinVirtualBus(spec.target, error);
}

} // namespace canl2
