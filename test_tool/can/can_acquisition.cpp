#include "test_tool/can/can_acquisition.h"

#include <thread>
#include <utility>

#include "canl2/canl2.h"
#include "radar/target_store.h"

CanAcquisition::CanAcquisition(DisplayFactory makeDisplays, std::atomic<int>& isExit, LogSink decoderLog,
                               std::size_t batchSlots)
    : m_makeDisplays(std::move(makeDisplays))
    , m_isExit(isExit)
    , m_batchSlots(batchSlots)
    , m_stats(std::make_shared<DecoderStats>(std::move(decoderLog)))
{
}

CanAcquisition::~CanAcquisition()
{
    stop();
    if (m_ownPlayer)
        canl2::setProcessReplayChannel(std::shared_ptr<canl2::ReplayPlayer>{});
}

bool CanAcquisition::useReplay(const std::string& path, std::string& error)
{
    // Paused until the whole CAN side is built: no frame is lost to a pipe not yet open.
    auto player = canl2::openReplayPlayer(path, 1, false, true, error);
    if (!player)
        return false;
    m_ownPlayer = std::move(player);
    m_replayPath = path;
    m_ownChannel = canl2::setProcessReplayChannel(m_ownPlayer);
    return true;
}

void CanAcquisition::useLive()
{
    if (!m_ownPlayer)
        return;
    canl2::setProcessReplayChannel(std::shared_ptr<canl2::ReplayPlayer>{});
    m_ownPlayer.reset();
    m_ownChannel.clear();
    m_replayPath.clear();
}

int CanAcquisition::start()
{
    if (startReader() == -1)
        return -1;
    return startProcessing();
}

int CanAcquisition::startReader()
{
    // The reader creates the pipe that the processing object then opens.
    m_reader = std::make_unique<CSoftingCan>(m_batchSlots);
    m_reader->setRecorder(m_recorder);
    if (m_reader->Init() == -1)
        return -1;
    // The channel's player, looked up once at its open and kept (also for a replay channel that the
    // channel list names first); the channel opened may be no replay at all.
    m_channelPlayer = m_ownPlayer && channelName() == m_ownChannel ? m_ownPlayer : canl2::findReplay(channelName());
    return m_reader->CreatePipeServer();
}

int CanAcquisition::startProcessing()
{
    // Its construction empties the target store's frames.
    m_processing = std::make_unique<CCanData>(m_makeDisplays, m_isExit, m_stats);
    if (m_tap)
        m_processing->setBatchTap(m_tap);
    m_processingRegistered.store(true);
    return m_processing->Start();
}

void CanAcquisition::stop()
{
    // The reader's stop disconnects the pipe, which frees the processing thread from its read; only
    // then can the processing object's bounded stop see it leave.
    m_reader.reset();
    if (m_processing) {
        m_processing->Stop();
        m_processingRegistered.store(false);
        m_processing.reset();
    }
}

std::string CanAcquisition::channelName() const
{
    return m_reader ? std::string(m_reader->channelName()) : std::string();
}

AcquisitionCounters CanAcquisition::counters() const
{
    AcquisitionCounters counters;
    if (m_reader) {
        counters.reader = m_reader->counters();
        ChannelCounters channel{};
        if (CANL2_get_fifo_counters(m_reader->channelHandle(), &channel) == 0) {
            counters.fifoDropped = channel.dropped;
            counters.busLost = channel.lostOnBus;
        }
    }
    if (m_processing)
        counters.processing = m_processing->counters();
    return counters;
}

bool CanAcquisition::drained() const
{
    if (!m_channelPlayer || !m_reader || !m_processing)
        return false;
    const canl2::ReplayStatus status = m_channelPlayer->status();
    if (status.playing)
        return false;
    ChannelCounters channel{};
    if (CANL2_get_fifo_counters(m_reader->channelHandle(), &channel) != 0)
        return false;
    const ReaderCounters reader = m_reader->counters();
    const ProcessingCounters processing = m_processing->counters();
    // Each stage has passed on all that the one before it gave: the player's frames are in the
    // channel, the channel's FIFO is empty, the reader has handed over all it read, and the
    // processing thread has decoded all it was handed.
    const bool inChannel = channel.received + channel.skipped >= status.deliveredSinceOpen;
    const bool fifoEmpty = channel.delivered + channel.dropped >= channel.received;
    const bool readerDone = reader.framesStored + reader.framesDropped + reader.otherResults + reader.readErrors
                            >= channel.delivered;
    const bool decoded = processing.recordsDecoded + reader.framesUnsent >= reader.framesStored;
    return inChannel && fifoEmpty && readerDone && decoded;
}

bool CanAcquisition::drain(std::chrono::milliseconds limit, const std::function<void()>& pump)
{
    if (!m_channelPlayer)
        return false;
    m_channelPlayer->pause();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!drained()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        if (pump)
            pump();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

void CanAcquisition::resetDecoding()
{
    EmptyAllFrames();
    m_stats->reset();
}
