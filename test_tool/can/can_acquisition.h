#pragma once
// CanAcquisition: the Test Tool's CAN side as one object. It owns the source (the first channel of
// the channel list, or a replay of a log through a player it made and keeps), the reader with its
// pipe server, the processing object with its thread, the decoder's stats with the health model, the
// recorder hook and the batch tap, and builds and stops them in the one order that works:
//   start(): the reader (channel, FIFO mode, thread "SoftingCan", pipe server), then the processing
//            object (pipe client, thread "ProcessCanData");
//   stop():  the reader first (its stop disconnects the pipe, which frees the processing thread
//            from its read), then the processing object's bounded stop.
// A replay's player outlives the reader and processing objects: a stop and start around it (the
// Configuration Tool's turn) go on where it was.
//
// "Drained" is what a seek waits for: the player paused, every frame it delivered read by the reader,
// and every record the reader stored and announced decoded and handed to the displays.
//
// UI thread only, but for the counters and drained(), which any thread may read.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "canl2/replay.h"
#include "radar/decoder_stats.h"
#include "test_tool/can/batch_pool.h"
#include "test_tool/can/can_data.h"
#include "test_tool/can/softing_can.h"

class FrameRecorder;

// Every stage's counters of the running acquisition; zeros for what is not built.
struct AcquisitionCounters {
    ReaderCounters reader;
    ProcessingCounters processing;
    std::uint64_t fifoDropped = 0; // results the channel's FIFO had no room for
    std::uint64_t busLost = 0;     // frames lost before they reached the FIFO
};

class CanAcquisition {
public:
    using DisplayFactory = CCanData::DisplayFactory;
    using BatchTap = CCanData::BatchTap;
    using LogSink = DecoderStats::LogSink;

    // `isExit` is written 1 by a processing thread that has left its loop and must outlive this
    // object; `decoderLog` receives the decoder's log lines. `batchSlots`: the reader's pool size.
    CanAcquisition(DisplayFactory makeDisplays, std::atomic<int>& isExit, LogSink decoderLog = {},
                   std::size_t batchSlots = BatchPool::kDefaultSlots);
    ~CanAcquisition();
    CanAcquisition(const CanAcquisition&) = delete;
    CanAcquisition& operator=(const CanAcquisition&) = delete;

    // Given to every reader built from now on.
    void setRecorder(std::shared_ptr<FrameRecorder> recorder) { m_recorder = std::move(recorder); }
    // Every processing object built from now on shows it each accepted batch.
    void setBatchTap(BatchTap tap) { m_tap = std::move(tap); }

    // The source for the next start(). A replay's log is read here: false, with the log library's
    // reason in `error`, when it cannot be, and the source stays as it was. Call while stopped.
    bool useReplay(const std::string& path, std::string& error);
    void useLive();
    // A replay chosen here is the source.
    bool isReplay() const { return m_ownPlayer != nullptr; }
    // The log of the replay chosen here; empty otherwise.
    const std::string& replayPath() const { return m_replayPath; }
    // The player of the channel opened last when it is a replay (chosen here, or a replay channel
    // first in the channel list), kept from its open on; null when that channel is no replay.
    const std::shared_ptr<canl2::ReplayPlayer>& player() const { return m_channelPlayer; }

    // 0 = running; -1 at the first failing step (what was built stays until stop()). The two halves,
    // in this order, for a caller that tells each step: the reader with its pipe server, then the
    // processing object with its thread.
    int start();
    int startReader();
    int startProcessing();
    // The reader first, then the processing object; nothing built stays. Does nothing when stopped.
    void stop();
    bool built() const { return m_reader != nullptr; }
    CSoftingCan* reader() const { return m_reader.get(); }
    CCanData* processing() const { return m_processing.get(); }
    // The processing object is there for the decoder's displays to talk to.
    bool isProcessingRegistered() const { return m_processingRegistered.load(); }
    // The channel open now; empty when none.
    std::string channelName() const;

    DecoderStats& stats() { return *m_stats; }
    const DecoderStats& stats() const { return *m_stats; }

    AcquisitionCounters counters() const;
    // See the header's comment; false while live (a live bus is never drained).
    bool drained() const;
    // Pauses the player and waits until drained(), calling `pump` between looks (the UI thread runs
    // the displays' pending sends there), for at most `limit`. False when it was not drained in time.
    bool drain(std::chrono::milliseconds limit, const std::function<void()>& pump);
    // The decoder starts afresh: every frame of the target store empty, nothing skipped, no sensor
    // health. Only while drained or stopped.
    void resetDecoding();

private:
    DisplayFactory m_makeDisplays;
    std::atomic<int>& m_isExit;
    std::size_t m_batchSlots;
    std::shared_ptr<DecoderStats> m_stats; // kept by every processing thread too
    std::shared_ptr<FrameRecorder> m_recorder;
    BatchTap m_tap;
    std::shared_ptr<canl2::ReplayPlayer> m_ownPlayer;     // of the replay chosen here
    std::shared_ptr<canl2::ReplayPlayer> m_channelPlayer; // of the channel opened last
    std::string m_ownChannel; // the channel that plays it
    std::string m_replayPath;
    std::unique_ptr<CSoftingCan> m_reader;
    std::unique_ptr<CCanData> m_processing;
    std::atomic<bool> m_processingRegistered{false};
};
