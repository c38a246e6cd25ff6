#pragma once
// CCanData: the processing object. It opens the client end of the reader's pipe and runs the
// thread "ProcessCanData", which reads each 16-byte batch message, has the batch decoded by
// ProcessPkt and returns its slot to the reader's pool. Its stop waits about one second at most, because the thread may be
// waiting for the user-interface thread inside a notification of the decoder.
//
// How the application uses it, all on the user-interface thread, after the reader's
// CreatePipeServer():
//   auto data = std::make_unique<CCanData>(
//       [this](const std::atomic<bool>& runFlag) { return std::make_unique<AppDisplays>(*this, runFlag); },
//       m_isExit);                       // std::atomic<int> isExit of the application object
//   if (data->Start() == -1) ... give up;
//   m_isExit = 0;
//   ...                                  // stop acquisition: the reader first, then
//   data->Stop(); data.reset();
//
// The factory makes the displays this object's thread talks to. It is called once, in the
// constructor, with this object's run flag (m_run): the displays' isRunning() returns it, and
// their synchronous sends give up when it is cleared before the user-interface thread has taken
// them. The displays live as long as the thread may use them, so a thread that is let go at the
// stop never reaches a freed object; they are destroyed on whichever thread lets go of them last.
// `isExit` must outlive this object; a thread that is let go no longer writes it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/thread.h"
#include "test_tool/can/shared_mem.h"
#include "test_tool/can/pipe_message.h"
#include "radar/decoder_observer.h"
#include "radar/display_interface.h"

// What the processing thread has done so far (for tests, benchmarks and diagnostics).
struct ProcessingCounters {
    std::uint64_t batchesProcessed = 0; // messages that named a batch in hand; passed to ProcessPkt
    std::uint64_t recordsProcessed = 0; // records of those batches
    std::uint64_t recordsDecoded = 0;   // of them, records whose ProcessPkt has returned (displays notified)
    std::uint64_t messagesRejected = 0; // messages that named no batch in hand; logged and ignored
};

class CCanData {
public:
    using DisplayFactory = std::function<std::unique_ptr<DisplayInterface>(const std::atomic<bool>& runFlag)>;
    // Sees the records of every accepted batch on the processing thread, just before ProcessPkt.
    using BatchTap = std::function<void(const CanRecord* records, std::size_t count)>;

    static constexpr int kStopSleeps = 10;     // the stop's wait: up to ten sleeps ...
    static constexpr int kStopSleepMs = 100;   // ... of 100 ms
    static constexpr int kOpenWaitMs = 10000;  // wait for a free pipe instance
    static constexpr int kReadBackoffMs = 5;   // after a failed read; a broken pipe must not spin a core
    static constexpr std::uint32_t kMessageSize = sizeof(PipeMessage);

    // Constructs the batch buffer and empties all frames of the target store. A factory that
    // gives no displays leaves the thread with displays that show nothing. `observer` hears what the
    // decoder tells besides the displays (none: nobody); the thread keeps it as long as it runs.
    CCanData(DisplayFactory makeDisplays, std::atomic<int>& isExit,
             std::shared_ptr<DecoderObserver> observer = nullptr);
    // Stop() if it was not called.
    ~CCanData();
    CCanData(const CCanData&) = delete;
    CCanData& operator=(const CCanData&) = delete;

    // Opens the pipe and starts the thread. 0 = running, -1 = failure (nothing started).
    int Start();
    // Opens the client end; failures are written to standard output. 0 / -1.
    int OpenPipe();
    // Clears the run flag and waits for the thread (bounded), closes the pipe, makes the decoder
    // adapt the displays afresh after a restart, lets a thread that did not end go. Runs once.
    void Stop();

    // Decodes one batch (the decoder's ProcessPkt with this object's displays). Always 0.
    int ProcessPkt(PipeMessage message);

    // Call before Start().
    void setBatchTap(BatchTap tap);

    bool threadRunning() const { return m_thread.running(); }
    ProcessingCounters counters() const;

    struct Worker; // everything the thread "ProcessCanData" touches

private:
    std::shared_ptr<Worker> m_worker;
    CSharedMem m_buffer{CSharedMem::Deferred{}, 1}; // the reader's twin: never mapped, never written
    std::atomic<int>& m_isExit;
    platform::Thread m_thread;
    bool m_stopped = false;
};
