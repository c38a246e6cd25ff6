#include "canl2/replay.h"

#include <algorithm>
#include <cmath>

namespace canl2 {

bool isValidReplaySpeed(double speed)
{
    return speed == kReplayMaxSpeed || (speed >= kReplaySlowest && speed <= kReplayFastest);
}

ReplayPlayer::ReplayPlayer(ReplayLog log, double speed, bool loop, bool paused)
    : m_log(std::move(log)), m_playing(!paused), m_speed(isValidReplaySpeed(speed) ? speed : 1.0), m_loop(loop)
{
    for (std::size_t i = 0; i < m_log.frames.size(); ++i) {
        const ReplayFrame& frame = m_log.frames[i];
        if (frame.result == kStdData)
            m_indicesById[frame.frame.id].push_back(static_cast<std::uint32_t>(i));
    }
    anchorAt(0);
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
    if (m_next < m_log.frames.size())
        time = std::min(time, m_log.frames[m_next].time);
    return time;
}

void ReplayPlayer::play()
{
    std::lock_guard lock(m_mutex);
    if (m_next >= m_log.frames.size() && !m_loop) {
        m_next = 0;
        m_position = 0;
        anchorAt(0);
    }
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
    const auto& frames = m_log.frames;
    const auto at = std::lower_bound(frames.begin(), frames.end(), logTime,
                                     [](const ReplayFrame& frame, std::int64_t time) { return frame.time < time; });
    std::lock_guard lock(m_mutex);
    m_next = static_cast<std::size_t>(at - frames.begin());
    m_position = std::clamp<std::int64_t>(logTime, 0, m_log.duration());
    m_stepping = false;
    anchorAt(m_position);
    m_changed.notify_all();
}

void ReplayPlayer::seekToFrame(std::size_t index)
{
    std::lock_guard lock(m_mutex);
    m_next = std::min(index, m_log.frames.size());
    m_position = m_next < m_log.frames.size() ? m_log.frames[m_next].time : m_log.duration();
    m_stepping = false;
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
    std::lock_guard lock(m_mutex);
    ReplayStatus status;
    status.playing = m_playing;
    status.ended = m_next >= m_log.frames.size() && !m_loop;
    status.speed = m_speed;
    status.loop = m_loop;
    status.position = m_position;
    status.duration = m_log.duration();
    status.frameIndex = m_next;
    status.frameCount = m_log.frames.size();
    status.delivered = m_delivered;
    status.deliveredSinceOpen = m_delivered - m_deliveredAtAttach;
    return status;
}

std::size_t ReplayPlayer::countOfId(std::uint32_t id, std::size_t index) const
{
    const auto found = m_indicesById.find(id);
    if (found == m_indicesById.end())
        return 0;
    const auto& indices = found->second;
    return static_cast<std::size_t>(std::lower_bound(indices.begin(), indices.end(), index) - indices.begin());
}

std::optional<std::size_t> ReplayPlayer::lastOfIdAtOrBefore(std::uint32_t id, std::int64_t logTime) const
{
    const auto found = m_indicesById.find(id);
    if (found == m_indicesById.end())
        return std::nullopt;
    const auto& indices = found->second;
    const auto after = std::upper_bound(indices.begin(), indices.end(), logTime,
                                        [this](std::int64_t time, std::uint32_t index) {
                                            return time < m_log.frames[index].time;
                                        });
    if (after == indices.begin())
        return std::nullopt;
    return *(after - 1);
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

bool ReplayPlayer::mayDeliver() const
{
    return (m_playing || m_stepping) && m_next < m_log.frames.size();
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
        if (m_playing && m_loop && m_next >= m_log.frames.size() && !m_log.frames.empty()) {
            // A new pass: its stamps go on from now, so they never run backwards.
            m_next = 0;
            m_position = 0;
            anchorAt(0);
        }
        if (!mayDeliver()) {
            waitUntil(lock, std::nullopt);
            continue;
        }
        const ReplayFrame& frame = m_log.frames[m_next];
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
        ++m_next;
        ++m_delivered;
        if (m_stepping && frame.result == kStdData && frame.frame.id == m_stepId && --m_stepsLeft == 0) {
            m_stepping = false;
            m_playing = false;
        }
        if (m_stepping && m_next >= m_log.frames.size())
            m_stepping = false;
        return ReadStatus::Event;
    }
}

} // namespace canl2
