#pragma once
// kelvanore-radar-sim --replay: puts a recorded log on the bus at its recorded timing, like
// can-utils' canplayer (the timing is ReplaySchedule's), sleeping to each frame's absolute due time.

#include "tools/radar_sim/candump_log.h"
#include "tools/radar_sim/replay_schedule.h"
#include "tools/radar_sim/sim_options.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

namespace canl2 {
class BusNode;
}

namespace radar_sim {

class LogPlayer {
public:
    // `log` may be closed (no log of what is sent).
    LogPlayer(const SimOptions& options, canl2::BusNode& bus, std::string interfaceName, CandumpLog& log,
              std::ostream& status, std::ostream& warnings);

    // Plays until the end of the log (never with --loop), the duration, a stop request or a failure.
    // Returns 0, 1 (nothing could be played: the log cannot be read or is no log; a bus or log
    // failure) or 2 (played, but lines of the log were skipped, each reported).
    int run(const std::atomic<bool>& stopRequested);

private:
    using Clock = std::chrono::steady_clock;

    bool waitUntil(Clock::time_point due, const std::atomic<bool>& stopRequested);
    bool send(const canlog::LogFrame& frame);
    void fail(const std::string& what);

    const SimOptions& m_options;
    canl2::BusNode& m_bus;
    std::string m_interfaceName;
    CandumpLog& m_log;
    std::ostream& m_status;
    std::ostream& m_warnings;
    Clock::time_point m_deadline = Clock::time_point::max();
    std::uint64_t m_framesSent = 0;
    bool m_failed = false;
};

} // namespace radar_sim
