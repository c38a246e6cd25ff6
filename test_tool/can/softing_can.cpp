#include "test_tool/can/softing_can.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <system_error>
#include <utility>

#include "platform/event.h"
#include "platform/local_pipe.h"
#include "platform/message_box.h"
#include "test_tool/support/crash_reporting.h"
#include "test_tool/support/log.h"
#include "test_tool/can/frame_recorder.h"
#include "test_tool/can/pipe_message.h"
#include "test_tool/can/shared_mem.h"

namespace {

// The CAN layer knows why a call failed (held channel, broken channel file, system error); the
// operator's box only names the call, so the reason goes to the log, and to standard error for
// whoever started the Test Tool from a shell (the log folder may be missing).
void logCanFailure(const char* call)
{
    const std::string reason = std::string(call) + " failed: " + canl2::lastErrorText();
    WriteLog("[Error] " + reason);
    std::fprintf(stderr, "kelvanore-test-tool: %s\n", reason.c_str());
}

constexpr const char* kOperatorCaption = "Error message";
constexpr int kWaitFailureBackoffMs = 5; // a failing wait must not spin a core until the stop

// One warning line per process refused at the pipe, at most one a second, so that a process that
// knocks in a loop cannot fill the log; the refusals in between are counted in the next line.
// Called on the pipe's watcher thread only.
platform::LocalPipeServer::RefusalHandler refusalWarnings()
{
    struct State {
        std::chrono::steady_clock::time_point last;
        bool warned = false;
        unsigned unreported = 0;
    };
    return [state = std::make_shared<State>()](const platform::RefusedPeer& peer) {
        const auto now = std::chrono::steady_clock::now();
        if (state->warned && now - state->last < std::chrono::seconds(1)) {
            ++state->unreported;
            return;
        }
        std::string line = "[Warning] Refused process " + std::to_string(peer.pid) + " (uid " +
                           std::to_string(peer.uid) + ") at the CAN pipe: only this program may connect.";
        if (state->unreported != 0)
            line += " " + std::to_string(state->unreported) + " more refused since the last warning.";
        WriteLog(line);
        state->last = now;
        state->warned = true;
        state->unreported = 0;
    };
}

void showSystemError(const char* format, int error)
{
    char text[128];
    std::snprintf(text, sizeof text, format, error);
    platform::showMessageBox(kOperatorCaption, text);
}

} // namespace

struct CSoftingCan::Worker {
    explicit Worker(std::size_t batchSlots) : m_buffer(CSharedMem::Deferred{}, batchSlots) {}

    std::atomic<bool> m_run{false};
    CSharedMem m_buffer;
    bool m_dropping = false; // the last drain dropped frames
    std::unique_ptr<platform::Event> m_framesWaiting; // given to the library
    std::unique_ptr<platform::Event> m_stopEvent;
    std::atomic<CanHandle> m_channel{-1};
    platform::LocalPipeServer m_pipe;
    std::shared_ptr<FrameRecorder> m_recorder; // set before the thread starts

    std::atomic<std::uint64_t> m_framesStored{0};
    std::atomic<std::uint64_t> m_framesDropped{0};
    std::atomic<std::uint64_t> m_otherResults{0};
    std::atomic<std::uint64_t> m_readErrors{0};
    std::atomic<std::uint64_t> m_batchesAnnounced{0};
    std::atomic<std::uint64_t> m_batchesUnsent{0};
    std::atomic<std::uint64_t> m_framesUnsent{0};

    void run();
    void drain();
    void announceHandOver();
};

void CSoftingCan::Worker::run()
{
    GetLogLock();
    RegisterThread();
    WriteLog("[Success] Create working thread SoftingCan successfully");
    m_buffer.Renew(); // the batch pool, mapped by the thread that fills it

    while (m_run.load()) {
        const platform::WaitResult woke =
            platform::waitForAny({m_framesWaiting.get(), m_stopEvent.get()}, platform::kWaitForever);
        if (woke.signaled() && woke.index == 1)
            break;
        if (woke.signaled())
            drain();
        else if (!woke.timedOut())
            platform::sleepMs(kWaitFailureBackoffMs);
    }

    WriteLog("[Success] Working thread softingCAN exited.");
    UnregisterThread();
}

void CSoftingCan::Worker::drain()
{
    // A pool that could not be made gets one more chance per drain; while there is none, or
    // every slot is out, the frames of the drain are dropped and counted.
    m_buffer.Renew();
    const std::uint64_t droppedBefore = m_buffer.droppedRecords();
    // Asked once a drain: not recording costs the drain one load and each frame one test.
    FrameRecorder* const recorder = m_recorder && m_recorder->accepting() ? m_recorder.get() : nullptr;

    ReceiveRecord received{};
    int result = 0;
    do {
        result = CANL2_read_ac(m_channel.load(), &received);
        if (recorder != nullptr && result > 0)
            recorder->offer(result, received);
        if (result == canl2::kStdData) {
            CanRecord record{};
            record.id = received.identifier;
            record.dataLength = received.dataLength;
            std::memcpy(record.data, received.data, sizeof record.data);
            record.timeStamp = received.timeStamp;
            const int appended = m_buffer.Append(record);
            if (appended == CSharedMem::kHandedOver)
                announceHandOver();
        } else if (result > 0) {
            m_otherResults.fetch_add(1, std::memory_order_relaxed);
        } else if (result < 0) {
            m_readErrors.fetch_add(1, std::memory_order_relaxed);
        }
    } while (m_run.load() && result > 0);

    if (recorder != nullptr)
        recorder->endOfDrain();

    // No frame waits for later traffic before it is decoded.
    if (m_buffer.fill() != 0) {
        m_buffer.HandOver();
        announceHandOver();
    }

    // One line when dropping starts and one when it ends: a pool that stays full for a while at
    // the bus limit must not flood the log with a line per drain.
    const std::uint64_t dropped = m_buffer.droppedRecords() - droppedBefore;
    if (dropped != 0) {
        m_framesDropped.fetch_add(dropped, std::memory_order_relaxed);
        if (!std::exchange(m_dropping, true))
            WriteLog("[Error] No shared memory for a CAN batch: " + std::to_string(dropped) + " frames dropped.");
    } else if (std::exchange(m_dropping, false)) {
        WriteLog("[Warning] Shared memory for CAN batches is back; " +
                 std::to_string(m_framesDropped.load(std::memory_order_relaxed)) + " frames dropped so far.");
    }
}

void CSoftingCan::Worker::announceHandOver()
{
    // Published before the announcement, so whoever has seen the batch decoded also sees it counted.
    m_framesStored.store(m_buffer.storedRecords(), std::memory_order_release);
    const PipeMessage message{m_buffer.previousView(), m_buffer.handedOverCount()};
    if (m_pipe.write(&message, sizeof message) == 0) {
        m_batchesAnnounced.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // Nobody will ever be told of this batch: free it now rather than leak it.
    BatchRegistry::instance().release(message.address);
    m_framesUnsent.fetch_add(message.byteCount / kCanRecordSize, std::memory_order_relaxed);
    m_batchesUnsent.fetch_add(1, std::memory_order_relaxed);
}

CSoftingCan::CSoftingCan(std::size_t batchSlots) : m_worker(std::make_shared<Worker>(batchSlots)) {}

CSoftingCan::~CSoftingCan()
{
    Stop();
    const bool ended = m_thread.join(kReleaseWaitMs);
    if (!ended) {
        m_thread.letGo();
        WriteLog("[Warning] Thread SoftingCan did not stop within 2 s; it is let go.");
    }
    // The next reader serves the same pipe name; a thread that was let go finds the pipe closed.
    m_worker->m_pipe.close();
    if (ended)
        m_worker->m_buffer.DestroyName(); // a thread let go may still make a mapping under it
    m_channelList.clear();
}

int CSoftingCan::Init()
{
    std::uint32_t size = 0;
    std::uint32_t count = 0;
    const int listed = CANL2_get_all_CAN_channels(0, &size, &count, nullptr);
    if (listed != 0)
        logCanFailure("CANL2_get_all_CAN_channels"); // missing, unreadable or broken channel file
    if (listed != 0 || count == 0)
        return -1;
    try {
        const std::size_t entries = (size + sizeof(ChannelInfo) - 1) / sizeof(ChannelInfo);
        m_channelList.assign(entries == 0 ? 1 : entries, ChannelInfo{});
    } catch (const std::bad_alloc&) {
        return -1;
    }
    if (CANL2_get_all_CAN_channels(size, &size, &count, m_channelList.data()) != 0) {
        logCanFailure("CANL2_get_all_CAN_channels");
        cleanUpFailedOpen();
        return 0;
    }

    for (std::int32_t& setting : m_fifoConfig.settings)
        setting = -1;
    // Entry 0 whatever its open flag says.
    const std::size_t nameLength = strnlen(m_channelList[0].name, m_channelName.size() - 1);
    std::memcpy(m_channelName.data(), m_channelList[0].name, nameLength);
    m_channelName[nameLength] = '\0';

    CanHandle handle = -1;
    if (INIL2_initialize_channel(&handle, m_channelName.data()) != 0) {
        logCanFailure("INIL2_initialize_channel");
        platform::showMessageBox(kOperatorCaption, "INIL2_initialize_channel failed");
        cleanUpFailedOpen();
        return 0;
    }
    m_worker->m_channel.store(handle);
    m_channelOpened = true;

    try {
        m_worker->m_framesWaiting = std::make_unique<platform::Event>(platform::ResetMode::Automatic);
        m_worker->m_stopEvent = std::make_unique<platform::Event>(platform::ResetMode::Automatic);
    } catch (const std::system_error&) {
        cleanUpFailedOpen();
        return 0;
    }
    m_worker->m_framesWaiting->reset();
    m_worker->m_stopEvent->reset();

    m_fifoConfig.event = m_worker->m_framesWaiting.get();
    if (CANL2_initialize_fifo_mode(handle, &m_fifoConfig) != 0) {
        logCanFailure("CANL2_initialize_fifo_mode");
        cleanUpFailedOpen();
        return 0;
    }

    m_worker->m_run.store(true);
    if (const int error = m_thread.start("SoftingCan", [worker = m_worker] { worker->run(); }); error != 0) {
        m_worker->m_run.store(false);
        WriteLog("[Error] Cannot create thread SoftingCan: " + std::string(std::strerror(error)));
        cleanUpFailedOpen();
    }
    return 0;
}

void CSoftingCan::cleanUpFailedOpen()
{
    m_channelList.clear();
    m_worker->m_framesWaiting.reset();
    m_worker->m_stopEvent.reset();
    if (m_channelOpened) {
        INIL2_close_channel(m_worker->m_channel.load());
        m_channelOpened = false;
    }
}

int CSoftingCan::CreatePipeServer()
{
    platform::LocalPipeServer& pipe = m_worker->m_pipe;
    pipe.setRefusalHandler(refusalWarnings());
    if (const int error = pipe.create(kCanPipeName); error != 0) {
        showSystemError("CreateNamedPipe failed with %d.\n", error);
        return -1;
    }
    // The connection completes when the processing object opens the pipe; nobody waits for it.
    if (const int error = pipe.beginConnect(); error != 0) {
        showSystemError("ConnectNamedPipe failed with %d.\n", error);
        return -1;
    }
    return 0;
}

void CSoftingCan::Stop()
{
    if (std::exchange(m_stopped, true))
        return;
    if (m_channelOpened) {
        INIL2_close_channel(m_worker->m_channel.load());
        m_channelOpened = false;
    }
    WriteLog("Send thread SoftingCan terminate signal.");
    m_worker->m_run.store(false);
    // No client (or no pipe at all) leaves nothing to disconnect, which is not a failure. A client
    // that opened the pipe before the first announcement is taken first, so that its blocking
    // read ends too.
    if (m_worker->m_pipe.valid()) {
        m_worker->m_pipe.completeConnect(0);
        const int error = m_worker->m_pipe.disconnect();
        if (error != 0 && error != platform::kPipeNotConnected)
            showSystemError("DisconnectNamedPipe failed with %d.\n", error);
    }
    if (m_worker->m_stopEvent)
        m_worker->m_stopEvent->set();
}

void CSoftingCan::setRecorder(std::shared_ptr<FrameRecorder> recorder)
{
    m_worker->m_recorder = std::move(recorder);
}

CanHandle CSoftingCan::channelHandle() const
{
    return m_worker->m_channel.load();
}

ReaderCounters CSoftingCan::counters() const
{
    const Worker& worker = *m_worker;
    ReaderCounters counters;
    counters.framesStored = worker.m_framesStored.load(std::memory_order_acquire);
    counters.framesDropped = worker.m_framesDropped.load(std::memory_order_relaxed);
    counters.otherResults = worker.m_otherResults.load(std::memory_order_relaxed);
    counters.readErrors = worker.m_readErrors.load(std::memory_order_relaxed);
    counters.batchesAnnounced = worker.m_batchesAnnounced.load(std::memory_order_relaxed);
    counters.batchesUnsent = worker.m_batchesUnsent.load(std::memory_order_relaxed);
    counters.framesUnsent = worker.m_framesUnsent.load(std::memory_order_relaxed);
    return counters;
}
