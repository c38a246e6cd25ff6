#pragma once
// CSoftingCan: the Test Tool's CAN reader. It opens the first CAN channel in FIFO mode and runs the
// thread "SoftingCan", which drains the channel into 640-byte batches of 20-byte records and
// announces every handed-over batch with a 16-byte message on the local pipe, of which this
// object is the server. The batches are slots of one pool mapped by the thread when it starts;
// while the processing thread holds them all, frames are dropped and counted.
//
// How the application uses it, all on the user-interface thread:
//   auto can = std::make_unique<CSoftingCan>();
//   if (can->Init() == -1) ... give up;            // channel, events, FIFO mode, thread
//   if (can->CreatePipeServer() == -1) ... give up; // before the processing object opens the pipe
//   ...
//   can.reset();                                   // release: Stop(), then at most 2 s for the thread
//
// The thread's state lives apart from this object and is shared with the thread, so a thread that
// does not end within the release's wait is let go and keeps everything it can still touch.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "canl2/canl2.h"
#include "platform/thread.h"
#include "test_tool/can/batch_pool.h"

class FrameRecorder;

inline constexpr const char* kCanPipeName = R"(\\.\pipe\corvanepipe)";

// What the reader thread has done so far (for tests, benchmarks and diagnostics).
struct ReaderCounters {
    std::uint64_t framesStored = 0;    // standard data frames stored in a batch
    std::uint64_t framesDropped = 0;   // standard data frames lost: every batch slot was out
    std::uint64_t otherResults = 0;    // other positive read results, read and dropped
    std::uint64_t readErrors = 0;      // negative read results
    std::uint64_t batchesAnnounced = 0;
    std::uint64_t batchesUnsent = 0;   // pipe write failed; the batch was released at once
    std::uint64_t framesUnsent = 0;    // the stored frames of those batches (never decoded)
};

class CSoftingCan {
public:
    static constexpr int kReleaseWaitMs = 2000; // the release's wait for the thread

    // `batchSlots`: the size of the batch pool, which the thread maps when it starts.
    explicit CSoftingCan(std::size_t batchSlots = BatchPool::kDefaultSlots);
    // Release: Stop() if not done, waits up to kReleaseWaitMs for the thread, lets it go if it
    // did not end, closes the pipe so that its name is free for the next reader.
    ~CSoftingCan();
    CSoftingCan(const CSoftingCan&) = delete;
    CSoftingCan& operator=(const CSoftingCan&) = delete;

    // Open and start. -1 only when the channel list fails, is empty or cannot be held; after any
    // later failure the reader runs on without a thread and receives nothing (0).
    int Init();
    // Creates the pipe server and starts its pending connect. 0 or -1 (message box shown).
    int CreatePipeServer();
    // Closes the channel, clears the run flag, disconnects the pipe, signals the stop event.
    // Does not wait for the thread. Runs once; later calls do nothing.
    void Stop();

    // Every result the thread reads is offered to `recorder` while it accepts. Call before Init().
    void setRecorder(std::shared_ptr<FrameRecorder> recorder);
    // The name of the channel opened (list entry 0); empty before Init().
    const char* channelName() const { return m_channelName.data(); }

    bool threadRunning() const { return m_thread.running(); }
    CanHandle channelHandle() const;
    ReaderCounters counters() const;

    struct Worker; // everything the thread "SoftingCan" touches

private:
    void cleanUpFailedOpen();

    std::shared_ptr<Worker> m_worker;
    platform::Thread m_thread;
    std::vector<ChannelInfo> m_channelList;
    std::array<char, 80> m_channelName{};
    FifoModeConfig m_fifoConfig{};
    bool m_channelOpened = false;
    bool m_stopped = false;
};
