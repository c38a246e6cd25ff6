#pragma once
// FrameRecorder: writes every result the CAN reader reads (frames of every kind, bus states, error
// frames), in order, to a `candump -l` log, on a thread of its own ("Recorder").
//
// The reader never waits for the disk: it offers each result to a bounded queue (no lock, no
// allocation) and, at the end of a drain that offered anything, wakes the writer once. A full queue
// drops the result and counts it, and the file gets a "# N frames dropped here" line where they went
// missing (log readers skip comment lines). A failing write (a full disk) ends the recording: the writer
// keeps the reason, accepts nothing more, and the rest of the program goes on.
//
// How it is used:
//   auto recorder = std::make_shared<FrameRecorder>();   // the queue, made once
//   reader.setRecorder(recorder);                        // before the reader's Init()
//   recorder->start("log/recording-….log", "can0", why); // UI thread
//   ... recorder->counters() ...                         // any thread
//   recorder->stop();                                    // UI thread: writes what is queued, closes
//
// Time stamps: the channel's, made 64-bit across their 32-bit wrap and placed on the wall clock by
// the distance between the monotonic clock and the wall clock when the recording started, so the
// gaps are the channel's and the dates are today's.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "canl2/canl2.h"
#include "canlog/candump_writer.h"
#include "platform/event.h"
#include "platform/thread.h"

struct RecorderCounters {
    std::uint64_t written = 0;   // lines written by the current (or last) recording
    std::uint64_t dropped = 0;   // results the full queue had no room for
    std::uint64_t unwritable = 0; // results of a kind no candump line carries
    bool failed = false;         // a write failed: the recording has ended (failure() says why)
};

class FrameRecorder {
public:
    static constexpr std::size_t kQueueEntries = std::size_t{1} << 16; // 4.5 s at the 1 Mbit/s bus limit

    FrameRecorder();
    ~FrameRecorder();
    FrameRecorder(const FrameRecorder&) = delete;
    FrameRecorder& operator=(const FrameRecorder&) = delete;

    // UI thread. Opens `path` (made anew) and starts the writer; false with why when the file cannot
    // be made or the thread not started. `interface` names the channel in every line.
    bool start(const std::string& path, const std::string& interface, std::string& why);
    // UI thread. Takes nothing more, waits for the writer to write what was queued, closes the file.
    void stop();
    bool recording() const { return m_thread.joinable(); }
    const std::string& path() const { return m_path; }

    RecorderCounters counters() const;
    // Why the writing failed; empty unless counters().failed.
    std::string failure() const;

    // Reader thread: cheap to ask once per drain.
    bool accepting() const { return m_accepting.load(std::memory_order_acquire); }
    // Reader thread: one result of CANL2_read_ac (> 0) with its record.
    void offer(int result, const ReceiveRecord& record);
    // Reader thread: the end of a drain; wakes the writer if anything was offered.
    void endOfDrain();

private:
    void writeLoop();
    bool writePending(); // false when a write failed

    // What a log line needs of a read result, in half a ReceiveRecord's room.
    struct Entry {
        std::int32_t result;
        std::uint32_t identifier;
        std::int32_t dataLength;
        std::int32_t busState;
        std::uint32_t timeStamp;
        std::uint8_t data[8];
    };
    static ReceiveRecord recordOf(const Entry& entry);
    std::vector<Entry> m_slots;
    alignas(64) std::atomic<std::uint64_t> m_head{0}; // next slot the reader fills
    alignas(64) std::atomic<std::uint64_t> m_tail{0}; // next slot the writer takes
    alignas(64) std::atomic<std::uint64_t> m_dropped{0};
    std::atomic<std::uint64_t> m_gapAt{0};   // the queue position before which the last drop happened
    std::uint64_t m_droppedMarked = 0;        // writer only: drops already marked in the file
    bool m_offeredInDrain = false; // reader thread only
    std::atomic<bool> m_accepting{false};
    std::atomic<std::uint64_t> m_written{0};
    std::atomic<std::uint64_t> m_unwritable{0};
    std::atomic<bool> m_failed{false};
    mutable std::mutex m_failureMutex; // the failure text, written once by the writer
    std::string m_failure;

    platform::Event m_dataWaiting{platform::ResetMode::Automatic};
    platform::Event m_stopRequested{platform::ResetMode::Automatic};
    std::atomic<bool> m_stopping{false};
    platform::Thread m_thread;
    std::FILE* m_file = nullptr; // the writer's while it runs
    canlog::CandumpWriter m_writer; // writes the frames to m_file
    std::string m_path;
    std::string m_interface;
    // Channel stamps made 64-bit, and their distance to the wall clock (microseconds); writer only.
    std::uint64_t m_lastStamp = 0;
    std::int64_t m_wallOffset = 0;
};

