#pragma once
// When each frame of a replayed log is due. Frames keep their order; each is due at the start of
// the replay plus the log's time since its first frame divided by the speed, so waits never add up
// to a drift. A log whose time goes backwards (two logs put together) has such a frame due at once,
// and the frames after it wait only for the time beyond the latest stamp before, as a replay
// channel plays them. With --loop the log starts again right after its last frame.

#include <chrono>
#include <cstdint>

namespace radar_sim {

// When each frame of a log is due, from the start of the replay.
class ReplaySchedule {
public:
    // `speed` > 0; ignored when `atFullRate` (every frame is due at once).
    ReplaySchedule(double speed, bool atFullRate) : m_speed(speed), m_atFullRate(atFullRate) {}

    // The next frame, by its log time stamp in microseconds.
    std::chrono::nanoseconds dueOf(std::int64_t logMicroseconds);
    // The log starts again: its first frame is due with the last one of the round before.
    void startRound() { m_first = true; }
    // Stamps that went back, so far.
    std::uint64_t backwardSteps() const { return m_backwardSteps; }

private:
    double m_speed;
    bool m_atFullRate;
    bool m_first = true;
    std::int64_t m_lastLog = 0; // the latest stamp so far
    std::uint64_t m_backwardSteps = 0;
    std::int64_t m_elapsedLog = 0; // µs of the log's own time played so far, gaps backwards left out
};

} // namespace radar_sim
