#include "tools/radar_sim/replay_schedule.h"

#include <limits>

namespace radar_sim {

namespace {

// About 31 years: beyond any replay, and far from the clock's own limit.
constexpr double kLongestDueNanoseconds = 1e18;

} // namespace

std::chrono::nanoseconds ReplaySchedule::dueOf(std::int64_t logMicroseconds)
{
    if (!m_first && logMicroseconds > m_lastLog) {
        // In unsigned arithmetic: a log's absurd time stamps must not overflow.
        const std::uint64_t gap = static_cast<std::uint64_t>(logMicroseconds) - static_cast<std::uint64_t>(m_lastLog);
        const std::uint64_t room = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() - m_elapsedLog);
        m_elapsedLog += static_cast<std::int64_t>(gap < room ? gap : room);
    }
    if (!m_first && logMicroseconds < m_lastLog)
        ++m_backwardSteps; // held at the frame before, as a replay channel does: no wait to make up
    else
        m_lastLog = logMicroseconds;
    m_first = false;
    if (m_atFullRate)
        return std::chrono::nanoseconds(0);
    // From the whole elapsed time each time: the rounding of one frame never carries to the next.
    const double due = static_cast<double>(m_elapsedLog) * 1000.0 / m_speed;
    return std::chrono::nanoseconds(static_cast<std::int64_t>(due < kLongestDueNanoseconds ? due : kLongestDueNanoseconds));
}

} // namespace radar_sim
