#include "test_tool/can/can_data.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/local_pipe.h"
#include "test_tool/support/crash_reporting.h"
#include "test_tool/support/log.h"
#include "test_tool/can/batch_registry.h"
#include "test_tool/can/null_displays.h"
#include "test_tool/can/softing_can.h"
#include "radar/decoder.h"
#include "radar/target_store.h"

struct CCanData::Worker {
    std::atomic<bool> m_run{false};
    platform::LocalPipeClient m_pipe;
    std::uint32_t m_readSize = 0;                   // bytes asked for per pipe read
    std::atomic<const void*> m_viewInProcess{nullptr}; // a batch between decoding and its return to the pool
    std::unique_ptr<DisplayInterface> m_displays;
    std::shared_ptr<DecoderObserver> m_observer;
    BatchTap m_tap;

    // Cleared when the thread is let go: the owner of isExit may then reuse it for the next thread.
    std::mutex m_isExitLock;
    std::atomic<int>* m_isExit = nullptr;

    std::atomic<std::uint64_t> m_batchesProcessed{0};
    std::atomic<std::uint64_t> m_recordsProcessed{0};
    std::atomic<std::uint64_t> m_recordsDecoded{0};
    std::atomic<std::uint64_t> m_messagesRejected{0};

    void run();
    void handleMessage(const PipeMessage& message, std::size_t received);
    int ProcessPkt(const PipeMessage& message);
};

void CCanData::Worker::run()
{
    GetLogLock();
    RegisterThread();
    WriteLog("[Success] Create working thread ProcessCanData successfully");

    m_readSize = kMessageSize;
    while (m_run.load()) {
        PipeMessage message{};
        std::size_t received = 0;
        const int result = m_pipe.read(&message, m_readSize, received);
        if (result == 0 || result == platform::kMoreData)
            handleMessage(message, received);
        else
            platform::sleepMs(kReadBackoffMs);
    }

    WriteLog("[Check] Jump out the while loop.");
    {
        std::lock_guard lock(m_isExitLock);
        if (m_isExit)
            m_isExit->store(1);
    }
    WriteLog("[Success] Working thread ProcessCanData exited.");
    UnregisterThread();
}

void CCanData::Worker::handleMessage(const PipeMessage& message, std::size_t received)
{
    // The message carries a raw address: only a batch the reader handed over, and nobody has
    // released yet, is ever read or returned to a pool.
    std::optional<BatchSlot> batch;
    if (received >= sizeof message)
        batch = BatchRegistry::instance().take(message.address, message.byteCount);
    if (!batch) {
        m_messagesRejected.fetch_add(1, std::memory_order_relaxed);
        char text[160];
        std::snprintf(text, sizeof text,
                      "[Error] Pipe message ignored: it names no batch in hand (%zu bytes, address %p, count %" PRIu64 ").",
                      received, message.address, message.byteCount);
        WriteLog(text);
        return;
    }
    m_viewInProcess.store(message.address);
    ProcessPkt(message);
    batch->release(); // back to the reader's pool
    m_viewInProcess.store(nullptr);
}

int CCanData::Worker::ProcessPkt(const PipeMessage& message)
{
    const std::size_t count = message.byteCount / kCanRecordSize;
    m_batchesProcessed.fetch_add(1, std::memory_order_relaxed);
    m_recordsProcessed.fetch_add(count, std::memory_order_relaxed);
    if (m_tap)
        m_tap(static_cast<const CanRecord*>(message.address), count);
    const int result = ::ProcessPkt(message.address, message.byteCount, *m_displays,
                                    m_observer ? *m_observer : nullDecoderObserver());
    m_recordsDecoded.fetch_add(count, std::memory_order_release);
    return result;
}

CCanData::CCanData(DisplayFactory makeDisplays, std::atomic<int>& isExit, std::shared_ptr<DecoderObserver> observer)
    : m_worker(std::make_shared<Worker>()), m_isExit(isExit)
{
    m_worker->m_observer = std::move(observer);
    EmptyAllFrames();
    m_worker->m_isExit = &isExit;
    if (makeDisplays)
        m_worker->m_displays = makeDisplays(m_worker->m_run);
    if (!m_worker->m_displays)
        m_worker->m_displays = std::make_unique<NullDisplays>(m_worker->m_run);
}

CCanData::~CCanData()
{
    Stop();
}

int CCanData::OpenPipe()
{
    platform::LocalPipeClient& pipe = m_worker->m_pipe;
    int error = pipe.open(kCanPipeName);
    if (error == platform::kPipeBusy)
        error = pipe.open(kCanPipeName, kOpenWaitMs);
    if (error == 0)
        return 0;
    if (error == platform::kPipeBusy)
        std::printf("Could not open pipe: 10 second wait timed out.");
    else
        std::printf("Could not open pipe. GLE=%d\n", error);
    std::fflush(stdout);
    return -1;
}

int CCanData::Start()
{
    if (OpenPipe() != 0)
        return -1;
    m_worker->m_run.store(true);
    if (const int error = m_thread.start("ProcessCanData", [worker = m_worker] { worker->run(); }); error != 0) {
        m_worker->m_run.store(false);
        WriteLog("[Error] Cannot create thread ProcessCanData: " + std::string(std::strerror(error)));
        return -1;
    }
    return 0;
}

void CCanData::Stop()
{
    if (std::exchange(m_stopped, true))
        return;
    WriteLog("Send thread ProcessCanData terminate signal.");

    // Bounded: the thread may be waiting for this very thread in a notification; such a send
    // gives up once the run flag is clear.
    int sleeps = 0;
    while (sleeps < kStopSleeps) {
        m_worker->m_run.store(false);
        platform::sleepMs(kStopSleepMs);
        ++sleeps;
        if (m_isExit.load() != 0)
            break;
    }
    if (sleeps == kStopSleeps)
        WriteLog("[Warning] Thread ProcessCanData may not stop. isExit:" + std::to_string(m_isExit.load()) +
                 " m_run:" + std::to_string(m_worker->m_run.load() ? 1 : 0));

    if (m_worker->m_pipe.valid()) {
        WriteLog("ClosePipe.");
        m_worker->m_pipe.close(); // also wakes a read in progress
    }

    forceSelectionChange();

    // A thread that has left its loop only writes its last line; one more short wait covers that.
    if (!m_thread.join(kStopSleepMs)) {
        {
            std::lock_guard lock(m_worker->m_isExitLock);
            m_worker->m_isExit = nullptr;
        }
        // It runs on detached with everything it touches; the batch it decodes goes with it.
        m_thread.letGo();
        WriteLog("Force thread ProcessCanData to terminate.");
    } else {
        // No thread can take the batches of released readers any more.
        BatchRegistry::instance().releaseRetired();
    }

    m_buffer.DestroyName();
}

int CCanData::ProcessPkt(PipeMessage message)
{
    return m_worker->ProcessPkt(message);
}

void CCanData::setBatchTap(BatchTap tap)
{
    m_worker->m_tap = std::move(tap);
}

ProcessingCounters CCanData::counters() const
{
    const Worker& worker = *m_worker;
    ProcessingCounters counters;
    counters.batchesProcessed = worker.m_batchesProcessed.load(std::memory_order_relaxed);
    counters.recordsProcessed = worker.m_recordsProcessed.load(std::memory_order_relaxed);
    counters.recordsDecoded = worker.m_recordsDecoded.load(std::memory_order_acquire);
    counters.messagesRejected = worker.m_messagesRejected.load(std::memory_order_relaxed);
    return counters;
}
