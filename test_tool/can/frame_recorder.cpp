#include "test_tool/can/frame_recorder.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr std::size_t kFileBuffer = 1 << 16;
constexpr int kStopWaitMs = 10000; // a writer stuck on a slow disk must not hold the UI for ever

// Linux's error-frame identifiers (linux/can/error.h), so that can-utils read our bus events.
constexpr std::uint32_t kErrorFlag = 0x20000000;
constexpr std::uint32_t kErrorController = 0x004;
constexpr std::uint32_t kErrorBusOff = 0x040;
constexpr std::uint8_t kControllerWarning = 0x0C; // receive and transmit warning
constexpr std::uint8_t kControllerPassive = 0x30; // receive and transmit passive
constexpr std::uint8_t kControllerActive = 0x40;

std::int64_t microsecondsOf(clockid_t clock)
{
    timespec now{};
    ::clock_gettime(clock, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}

char* hexBytes(char* out, const std::uint8_t* data, int count)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (int i = 0; i < count; ++i) {
        *out++ = kDigits[data[i] >> 4];
        *out++ = kDigits[data[i] & 0xF];
    }
    return out;
}

} // namespace

std::size_t formatCandumpLine(char* out, std::size_t size, const FrameRecorder::Entry& entry, std::uint64_t micros,
                              const std::string& interface)
{
    std::uint32_t id = entry.identifier;
    bool extended = false;
    bool remote = false;
    std::uint8_t data[8];
    std::memcpy(data, entry.data, sizeof data);
    int length = entry.dataLength < 0 ? 0 : (entry.dataLength > 8 ? 8 : entry.dataLength);
    switch (entry.result) {
    case canl2::kStdData:
    case canl2::kStdDataAck: break;
    case canl2::kStdRemote:
    case canl2::kStdRemoteAck: remote = true; break;
    case canl2::kExtData:
    case canl2::kExtDataAck: extended = true; break;
    case canl2::kExtRemote:
    case canl2::kExtRemoteAck: extended = remote = true; break;
    case canl2::kErrorFrame:
    case canl2::kBusStateChange:
        extended = true;
        length = 8;
        std::memset(data, 0, sizeof data);
        id = kErrorFlag;
        if (entry.result == canl2::kBusStateChange) {
            if (entry.busState == canl2::kBusStateOff) {
                id |= kErrorBusOff;
            } else {
                id |= kErrorController;
                data[1] = entry.busState == canl2::kBusStateWarning   ? kControllerWarning
                          : entry.busState == canl2::kBusStatePassive ? kControllerPassive
                                                                      : kControllerActive;
            }
        }
        break;
    default: return 0;
    }
    int used = std::snprintf(out, size, extended ? "(%" PRIu64 ".%06" PRIu64 ") %s %08" PRIX32 "#"
                                                 : "(%" PRIu64 ".%06" PRIu64 ") %s %03" PRIX32 "#",
                             micros / 1'000'000, micros % 1'000'000, interface.c_str(), id & (extended ? 0x3FFFFFFFu : 0x7FFu));
    if (used < 0 || static_cast<std::size_t>(used) + 20 > size)
        return 0;
    char* end = out + used;
    if (remote) {
        *end++ = 'R';
        if (length > 0)
            *end++ = static_cast<char>('0' + length);
    } else {
        end = hexBytes(end, data, length);
    }
    *end = '\0';
    return static_cast<std::size_t>(end - out);
}

FrameRecorder::FrameRecorder() : m_slots(kQueueEntries) {}

FrameRecorder::~FrameRecorder()
{
    stop();
}

bool FrameRecorder::start(const std::string& path, const std::string& interface, std::string& why)
{
    if (recording()) {
        why = "already recording to " + m_path;
        return false;
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::FILE* file = fd < 0 ? nullptr : ::fdopen(fd, "w");
    if (file == nullptr) {
        why = path + ": " + std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    std::setvbuf(file, nullptr, _IOFBF, kFileBuffer);
    m_file = file;
    m_path = path;
    m_interface = interface;
    // What a previous recording left unwritten (offered after its stop) is not this one's.
    m_tail.store(m_head.load(std::memory_order_acquire), std::memory_order_release);
    m_dropped.store(0);
    m_written.store(0);
    m_unwritable.store(0);
    m_failed.store(false);
    m_stopping.store(false);
    m_stopRequested.reset();
    m_dataWaiting.reset();
    const std::int64_t monotonic = microsecondsOf(CLOCK_MONOTONIC);
    m_lastStamp = static_cast<std::uint64_t>(monotonic);
    m_wallOffset = microsecondsOf(CLOCK_REALTIME) - monotonic;
    if (const int error = m_thread.start("Recorder", [this] { writeLoop(); }); error != 0) {
        std::fclose(std::exchange(m_file, nullptr));
        ::unlink(path.c_str());
        why = std::string("cannot start the thread Recorder: ") + std::strerror(error);
        return false;
    }
    m_accepting.store(true, std::memory_order_release);
    return true;
}

void FrameRecorder::stop()
{
    if (!recording())
        return;
    m_accepting.store(false, std::memory_order_release);
    m_stopping.store(true);
    m_stopRequested.set();
    if (!m_thread.join(kStopWaitMs)) {
        // The body uses this object; it must end before the object can go.
        m_thread.join();
    }
    if (m_file != nullptr)
        std::fclose(std::exchange(m_file, nullptr));
}

void FrameRecorder::offer(int result, const ReceiveRecord& record)
{
    const std::uint64_t head = m_head.load(std::memory_order_relaxed);
    if (head - m_tail.load(std::memory_order_acquire) >= m_slots.size()) {
        m_dropped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    Entry& entry = m_slots[head % m_slots.size()];
    entry.result = result;
    entry.identifier = record.identifier;
    entry.dataLength = record.dataLength;
    entry.busState = record.busState;
    entry.timeStamp = record.timeStamp;
    std::memcpy(entry.data, record.data, sizeof entry.data);
    m_head.store(head + 1, std::memory_order_release);
    m_offeredInDrain = true;
}

void FrameRecorder::endOfDrain()
{
    if (std::exchange(m_offeredInDrain, false))
        m_dataWaiting.set();
}

void FrameRecorder::writeLoop()
{
    for (;;) {
        const auto woke = platform::waitForAny({&m_dataWaiting, &m_stopRequested}, platform::kWaitForever);
        if (!writePending())
            return;
        if (m_stopping.load() || (!woke.signaled() && !woke.timedOut()))
            return;
    }
}

bool FrameRecorder::writePending()
{
    char line[128];
    const std::uint64_t head = m_head.load(std::memory_order_acquire);
    std::uint64_t tail = m_tail.load(std::memory_order_relaxed);
    std::uint64_t written = 0;
    errno = 0;
    for (; tail != head; ++tail) {
        const Entry& entry = m_slots[tail % m_slots.size()];
        // Stamps wrap after 71 minutes; one read out of order goes a little back, never a lap.
        const auto step = static_cast<std::int32_t>(entry.timeStamp - static_cast<std::uint32_t>(m_lastStamp));
        m_lastStamp += static_cast<std::uint64_t>(static_cast<std::int64_t>(step));
        const auto micros = static_cast<std::uint64_t>(static_cast<std::int64_t>(m_lastStamp) + m_wallOffset);
        std::size_t length = formatCandumpLine(line, sizeof line - 1, entry, micros, m_interface);
        if (length == 0) {
            m_unwritable.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        line[length++] = '\n';
        if (std::fwrite(line, 1, length, m_file) != length)
            break;
        ++written;
    }
    m_tail.store(tail, std::memory_order_release);
    if (tail == head && std::fflush(m_file) == 0) {
        m_written.fetch_add(written, std::memory_order_relaxed); // on the disk's side of our buffer
        return true;
    }
    {
        std::lock_guard lock(m_failureMutex);
        m_failure = m_path + ": " + std::strerror(errno != 0 ? errno : EIO);
    }
    m_accepting.store(false, std::memory_order_release);
    m_failed.store(true, std::memory_order_release);
    return false;
}

RecorderCounters FrameRecorder::counters() const
{
    RecorderCounters counters;
    counters.written = m_written.load(std::memory_order_relaxed);
    counters.dropped = m_dropped.load(std::memory_order_relaxed);
    counters.unwritable = m_unwritable.load(std::memory_order_relaxed);
    counters.failed = m_failed.load(std::memory_order_acquire);
    return counters;
}

std::string FrameRecorder::failure() const
{
    std::lock_guard lock(m_failureMutex);
    return m_failure;
}
