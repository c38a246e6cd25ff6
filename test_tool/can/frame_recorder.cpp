/*
 * Moves read results from the CAN reader thread to a candump log through a single-producer,
 * single-consumer ring of Entry slots. offer() fills a slot and advances m_head; endOfDrain()
 * signals m_dataWaiting; writeLoop() on the Recorder thread calls writePending() to write from
 * m_tail up to the head and then flush. Positions are 64-bit counters that only grow and are
 * mapped to a slot modulo the slot count, so head minus tail is the number of queued results.
 * start() resets the queue and counters before the thread runs and only then accepts results.
 * stop() joins the thread before the writer and file are closed.
 */
#include "test_tool/can/frame_recorder.h"

#include "canl2/log_frames.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace {

// The stdio buffer size set in start(), so frames reach the file in large blocks, pushed out by
// each flush.
constexpr std::size_t kFileBuffer = 1 << 16;

// Seconds times a million, plus nanoseconds truncated to microseconds: 2 s and 1,500,999 ns give
// 2,001,500.
std::int64_t microsecondsOf(clockid_t clock)
{
    timespec now{};
    ::clock_gettime(clock, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}

} // namespace

// Value-initialised, so the fields an Entry does not carry (the time stamp among them) are zero.
// The log line gets its time from writePending instead.
ReceiveRecord FrameRecorder::recordOf(const Entry& entry)
{
    ReceiveRecord record{};
    record.identifier = entry.identifier;
    record.dataLength = entry.dataLength;
    record.busState = entry.busState;
    std::memcpy(record.data, entry.data, sizeof record.data);
    return record;
}


// Sized once and never resized, so slot addresses stay put while reader and writer use them
// without a lock.
FrameRecorder::FrameRecorder() : m_slots(kQueueEntries) {}

FrameRecorder::~FrameRecorder()
{
    stop();
}

bool FrameRecorder::start(const std::string& path, const std::string& interface, std::string& why)
{
    // recording() means the thread is joinable. A recording that failed still counts until stop()
    // joins its thread, so start() refuses until then.
    if (recording()) {
        why = "already recording to " + m_path;
        return false;
    }
    // fdopen gets an already-open descriptor. If fdopen fails, the descriptor is closed here,
    // since no FILE owns it.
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
    m_writer.attach(file);
    m_path = path;
    m_interface = interface;
    // What a previous recording left unwritten (offered after its stop) is not this one's.
    m_tail.store(m_head.load(std::memory_order_acquire), std::memory_order_release);
    m_dropped.store(0);
    m_gapAt.store(0);
    m_droppedMarked = 0;
    m_written.store(0);
    m_unwritable.store(0);
    m_failed.store(false);
    m_stopping.store(false);
    // Clears any signal left from a previous recording, so the new thread does not wake on stale
    // events.
    m_stopRequested.reset();
    m_dataWaiting.reset();
    const std::int64_t monotonic = microsecondsOf(CLOCK_MONOTONIC);
    // writePending adds each stamp's signed 32-bit difference to this value. Seeding it with the
    // current monotonic microseconds places the first stamp near now.
    m_lastStamp = static_cast<std::uint64_t>(monotonic);
    m_wallOffset = microsecondsOf(CLOCK_REALTIME) - monotonic;
    // If the thread cannot start, the new file is closed and removed, and m_accepting stays false.
    if (const int error = m_thread.start("Recorder", [this] { writeLoop(); }); error != 0) {
        std::fclose(std::exchange(m_file, nullptr));
        ::unlink(path.c_str());
        why = std::string("cannot start the thread Recorder: ") + std::strerror(error);
        return false;
    }
    // Set only now, so the reader offers nothing before the tail, counters and clocks above are
    // reset.
    m_accepting.store(true, std::memory_order_release);
    return true;
}

void FrameRecorder::stop()
{
    if (!recording())
        return;
    // The reader stops offering first. The wake then lets writeLoop do one last writePending,
    // which writes what is queued before the thread returns.
    m_accepting.store(false, std::memory_order_release);
    m_stopping.store(true);
    m_stopRequested.set();
    m_thread.join(); // the body uses this object and the file: it ends before either goes
    std::string ignored; // a failure was the writer's to report
    m_writer.close(ignored);
    if (m_file != nullptr)
        std::fclose(std::exchange(m_file, nullptr));
}

void FrameRecorder::offer(int result, const ReceiveRecord& record)
{
    const std::uint64_t head = m_head.load(std::memory_order_relaxed);
    // Reader-only head, so it is read relaxed. The acquire on the tail pairs with the writer's
    // release, so a slot is reused only after it was written out. With 65536 slots, head 70000 and
    // tail 4464, the queue is full.
    if (head - m_tail.load(std::memory_order_acquire) >= m_slots.size()) {
        // The gap position is stored before the release increment, so a writer that sees the new
        // drop count also sees where the gap is.
        m_gapAt.store(head, std::memory_order_relaxed);
        m_dropped.fetch_add(1, std::memory_order_release);
        return;
    }
    Entry& entry = m_slots[head % m_slots.size()];
    entry.result = result;
    entry.identifier = record.identifier;
    entry.dataLength = record.dataLength;
    entry.busState = record.busState;
    entry.timeStamp = record.timeStamp;
    std::memcpy(entry.data, record.data, sizeof entry.data);
    // The release publishes the slot's contents before the writer's acquire load of the head.
    m_head.store(head + 1, std::memory_order_release);
    m_offeredInDrain = true;
}

void FrameRecorder::endOfDrain()
{
    // The exchange clears the flag, so each drain wakes the writer at most once. A drain whose
    // results were all dropped does not wake it.
    if (std::exchange(m_offeredInDrain, false))
        m_dataWaiting.set();
}

void FrameRecorder::writeLoop()
{
    for (;;) {
        const auto woke = platform::waitForAny({&m_dataWaiting, &m_stopRequested}, platform::kWaitForever);
        if (!writePending())
            return;
        // Returns after the final write of a stop, or when the wait reports neither a signal nor a
        // timeout.
        if (m_stopping.load() || (!woke.signaled() && !woke.timedOut()))
            return;
    }
}

bool FrameRecorder::writePending()
{
    // The head is read once. Results offered during this pass wait for the next wake.
    const std::uint64_t head = m_head.load(std::memory_order_acquire);
    std::uint64_t tail = m_tail.load(std::memory_order_relaxed);
    std::uint64_t written = 0;
    int error = 0;
    for (;; ++tail) {
        // Frames the full queue dropped are marked where they went missing, so that a reader of the
        // file knows there is a gap.
        if (const std::uint64_t dropped = m_dropped.load(std::memory_order_acquire); dropped != m_droppedMarked
            && tail >= m_gapAt.load(std::memory_order_relaxed)) {
            // errno is zeroed so that a failure leaving errno unset ends up as EIO below.
            errno = 0;
            if (std::fprintf(m_file, "# %llu frames dropped here: the recorder's queue was full\n",
                             static_cast<unsigned long long>(dropped - m_droppedMarked)) < 0) {
                error = errno;
                break;
            }
            m_droppedMarked = dropped;
        }
        if (tail == head)
            break;
        const Entry& entry = m_slots[tail % m_slots.size()];
        // Stamps wrap after 71 minutes; one read out of order goes a little back, never a lap.
        const auto step = static_cast<std::int32_t>(entry.timeStamp - static_cast<std::uint32_t>(m_lastStamp));
        // Low stamp bits 0xFFFFFF00 followed by a stamp of 0x00000100 give a step of +512 across
        // the wrap. A stamp 10 lower gives -10.
        m_lastStamp += static_cast<std::uint64_t>(static_cast<std::int64_t>(step));
        const std::int64_t micros = static_cast<std::int64_t>(m_lastStamp) + m_wallOffset;
        // Results with no log form are counted and skipped. The continue still advances the tail
        // but not the written count.
        if (const auto frame = canl2::logFrameOf(entry.result, recordOf(entry))) {
            if (!m_writer.write(micros, m_interface, *frame)) {
                error = m_writer.error();
                break;
            }
        } else {
            m_unwritable.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        ++written;
    }
    // Stored even after a failure, so the slots already written are free again.
    m_tail.store(tail, std::memory_order_release);
    // written is added only after a successful flush. A failed pass adds nothing, even for lines
    // it wrote.
    if (error == 0 && tail == head) {
        if (m_writer.flush()) {
            m_written.fetch_add(written, std::memory_order_relaxed); // on the disk's side of our buffer
            return true;
        }
        error = m_writer.error();
    }
    {
        std::lock_guard lock(m_failureMutex);
        // An error of zero here, such as a flush that left errno unset, is reported as EIO.
        m_failure = m_path + ": " + std::strerror(error != 0 ? error : EIO);
    }
    // The reader stops offering before failed becomes visible to counters().
    m_accepting.store(false, std::memory_order_release);
    m_failed.store(true, std::memory_order_release);
    return false;
}

RecorderCounters FrameRecorder::counters() const
{
    RecorderCounters counters;
    // Each field is loaded on its own, so the counters may come from slightly different moments.
    counters.written = m_written.load(std::memory_order_relaxed);
    counters.dropped = m_dropped.load(std::memory_order_relaxed);
    counters.unwritable = m_unwritable.load(std::memory_order_relaxed);
    counters.failed = m_failed.load(std::memory_order_acquire);
    return counters;
}

std::string FrameRecorder::failure() const
{
    // Copied under the lock because the writer thread sets the text.
    std::lock_guard lock(m_failureMutex);
    return m_failure;
}
