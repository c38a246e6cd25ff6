#include "canl2/replay.h"

#include <algorithm>
#include <cmath>

namespace canl2 {

bool isValidReplaySpeed(double speed)
{
    return speed == kReplayMaxSpeed || (speed >= kReplaySlowest && speed <= kReplayFastest);
}

ReplayPlayer::ReplayPlayer(std::shared_ptr<const ReplayFile> file, double speed, bool loop, bool paused)
    : m_index(file), m_playing(!paused), m_speed(isValidReplaySpeed(speed) ? speed : 1.0), m_loop(loop),
      m_stream(std::make_unique<ReplayStream>(std::move(file)))
{
    anchorAt(0);
}

template <typename Before>
ReplayPlayer::Placed ReplayPlayer::place(const StreamPoint& from, Before before) const
{
    Placed placed;
    placed.stream = std::make_unique<ReplayStream>(m_index.file(), from);
    placed.lastTime = from.lastTime;
    ReplayFrame frame;
    while (placed.stream->next(frame) == ReplayStream::Next::Frame) {
        if (!before(placed.stream->nextIndex() - 1, frame)) {
            placed.ahead = frame;
            break;
        }
        placed.lastTime = frame.time;
    }
    return placed;
}

void ReplayPlayer::install(Placed placed)
{
    m_skippedBefore += m_stream->skippedLines();
    m_stream = std::move(placed.stream);
    m_ahead = placed.ahead;
    m_streamEnded = !m_ahead;
    m_next = m_stream->nextIndex() - (m_ahead ? 1 : 0);
    m_stepping = false;
}

void ReplayPlayer::rewind()
{
    install(place(StreamPoint{}, [](std::size_t, const ReplayFrame&) { return false; }));
    m_position = 0;
    anchorAt(0);
}

const ReplayFrame* ReplayPlayer::upcoming()
{
    if (!m_ahead && !m_streamEnded) {
        ReplayFrame frame;
        if (m_stream->next(frame) == ReplayStream::Next::Frame)
            m_ahead = frame;
        else
            m_streamEnded = true; // a log that cannot be read on ends there (the index says why)
    }
    return m_ahead ? &*m_ahead : nullptr;
}

std::uint64_t ReplayPlayer::skippedLines() const
{
    std::lock_guard lock(m_mutex);
    return m_skippedBefore + m_stream->skippedLines();
}

void ReplayPlayer::anchorAt(std::int64_t logTime)
{
    m_anchorWall = Clock::now();
    m_anchorLog = logTime;
    // The channel's clock is the monotonic one (time_stamp.h), which steady_clock reads here. Faster
    // than recorded, the stamps run ahead of it: they never go back behind the last one delivered.
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::microseconds>(m_anchorWall.time_since_epoch()).count();
    m_stampShift = std::max(now, m_lastStamp) - logTime;
}

std::int64_t ReplayPlayer::logClock() const
{
    if (!m_playing || m_stepping || m_speed == kReplayMaxSpeed)
        return m_anchorLog;
    const double elapsed = std::chrono::duration<double, std::micro>(Clock::now() - m_anchorWall).count();
    std::int64_t time = m_anchorLog + static_cast<std::int64_t>(elapsed * m_speed);
    // A frame that is due but not yet taken holds the clock: nothing is skipped.
    if (m_ahead)
        time = std::min(time, m_ahead->time);
    return time;
}

void ReplayPlayer::play()
{
    std::lock_guard lock(m_mutex);
    if (m_streamEnded && !m_loop)
        rewind();
    m_playing = true;
    m_stepping = false;
    // The log's clock goes on from where the pause stopped it; the stamps keep the log's gaps.
    m_anchorWall = Clock::now();
    m_changed.notify_all();
}

void ReplayPlayer::pause()
{
    std::lock_guard lock(m_mutex);
    m_anchorLog = logClock();
    m_playing = false;
    m_stepping = false;
}

void ReplayPlayer::setLoop(bool loop)
{
    std::lock_guard lock(m_mutex);
    m_loop = loop;
    m_changed.notify_all();
}

bool ReplayPlayer::setSpeed(double speed)
{
    if (!isValidReplaySpeed(speed))
        return false;
    std::lock_guard lock(m_mutex);
    // From here on the log's clock runs at the new speed: a change never makes frames due in a burst
    // nor makes the one awaited wait its whole gap again.
    m_anchorLog = logClock();
    m_anchorWall = Clock::now();
    m_speed = speed;
    m_changed.notify_all();
    return true;
}

void ReplayPlayer::seek(std::int64_t logTime)
{
    // The reading happens outside the lock: the driver thread and status() go on meanwhile.
    Placed placed = place(m_index.pointBeforeTime(logTime),
                          [logTime](std::size_t, const ReplayFrame& frame) { return frame.time < logTime; });
    const std::int64_t end = placed.ahead ? logTime : placed.lastTime;
    std::lock_guard lock(m_mutex);
    install(std::move(placed));
    m_position = std::clamp<std::int64_t>(logTime, 0, std::max<std::int64_t>(end, 0));
    anchorAt(m_position);
    m_changed.notify_all();
}

void ReplayPlayer::seekToFrame(std::size_t index)
{
    Placed placed = place(m_index.pointBeforeFrame(index),
                          [index](std::size_t at, const ReplayFrame&) { return at < index; });
    std::lock_guard lock(m_mutex);
    const std::int64_t end = placed.lastTime;
    install(std::move(placed));
    m_position = m_ahead ? m_ahead->time : end;
    anchorAt(m_position);
    m_changed.notify_all();
}

void ReplayPlayer::stepUntil(std::uint32_t id, unsigned count)
{
    std::lock_guard lock(m_mutex);
    m_anchorLog = logClock();
    m_playing = false;
    m_stepping = count > 0;
    m_stepId = id;
    m_stepsLeft = count;
    m_changed.notify_all();
}

ReplayStatus ReplayPlayer::status() const
{
    const ReplayIndexProgress index = m_index.progress();
    std::lock_guard lock(m_mutex);
    ReplayStatus status;
    status.playing = m_playing;
    status.ended = m_streamEnded && !m_loop;
    status.speed = m_speed;
    status.loop = m_loop;
    status.position = m_position;
    status.frameIndex = m_next;
    // Playing may run ahead of the index for a moment.
    status.duration = std::max(index.duration, m_position);
    status.frameCount = std::max(index.frames, m_next);
    status.indexComplete = index.complete;
    status.indexedBytes = index.bytes;
    status.fileBytes = m_index.file()->size;
    status.delivered = m_delivered;
    status.deliveredSinceOpen = m_delivered - m_deliveredAtAttach;
    return status;
}

void ReplayPlayer::attach()
{
    std::lock_guard lock(m_mutex);
    m_cancelled = false;
    m_deliveredAtAttach = m_delivered;
    // A channel opened again goes on from where the log stands, from now.
    anchorAt(logClock());
}

void ReplayPlayer::cancel()
{
    std::lock_guard lock(m_mutex);
    m_cancelled = true;
    m_changed.notify_all();
}

bool ReplayPlayer::mayDeliver()
{
    return (m_playing || m_stepping) && upcoming() != nullptr;
}

ReadStatus ReplayPlayer::next(BusEvent& event, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    auto waitUntil = [&](std::unique_lock<std::mutex>& lock, std::optional<Clock::time_point> due) {
        if (timeoutMs >= 0 && (!due || *due > deadline))
            due = deadline;
        if (due)
            m_changed.wait_until(lock, *due);
        else
            m_changed.wait(lock);
    };

    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_cancelled)
            return ReadStatus::Cancelled;
        if (timeoutMs >= 0 && Clock::now() >= deadline)
            return ReadStatus::TimedOut;
        if (m_playing && m_loop && upcoming() == nullptr && m_next > 0) {
            // A new pass: its stamps go on from now, so they never run backwards.
            rewind();
        }
        if (!mayDeliver()) {
            waitUntil(lock, std::nullopt);
            continue;
        }
        const ReplayFrame frame = *m_ahead;
        if (!m_stepping && m_speed != kReplayMaxSpeed) {
            const double waitUs = static_cast<double>(frame.time - m_anchorLog) / m_speed;
            const auto due = m_anchorWall + std::chrono::microseconds(static_cast<std::int64_t>(std::ceil(waitUs)));
            if (Clock::now() < due) {
                waitUntil(lock, due);
                continue;
            }
        }
        event.result = frame.result;
        event.frame = frame.frame;
        m_lastStamp = frame.time + m_stampShift;
        event.frame.timeStamp = static_cast<std::uint32_t>(m_lastStamp);
        event.busState = 0;
        m_position = frame.time;
        if (m_stepping || m_speed == kReplayMaxSpeed) { // no clock runs: the log stands at this frame
            m_anchorLog = frame.time;
            m_anchorWall = Clock::now();
        }
        m_ahead.reset();
        ++m_next;
        ++m_delivered;
        if (m_stepping && frame.result == kStdData && frame.frame.id == m_stepId && --m_stepsLeft == 0) {
            m_stepping = false;
            m_playing = false;
        }
        // The next frame is read now, so that the end of the log shows in status() with the last.
        if (upcoming() == nullptr)
            m_stepping = false;
        return ReadStatus::Event;
    }
}

} // namespace canl2
