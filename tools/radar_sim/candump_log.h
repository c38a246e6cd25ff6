#pragma once
// The simulator's frames as candump -l log lines, "(1700000000.123456) vcan0 314#288A2488943CB400",
// through the house's one candump writer, so a run can be kept, replayed with canplayer or
// kelvanore-radar-sim --replay, and decoded with kelvanore-decode.

#include "canlog/candump_writer.h"
#include "tools/radar_sim/sim_frame.h"

#include <cstdint>
#include <string>

namespace radar_sim {

canlog::LogFrame logFrameOf(const SimFrame& frame);

// One line without its line break; microseconds since the epoch.
std::string formatCandumpLine(std::int64_t epochMicroseconds, const std::string& interfaceName, const SimFrame& frame);

class CandumpLog {
public:
    // Creates or replaces the file; false with errorText set when it cannot.
    bool open(const std::string& path, std::string& errorText) { return m_writer.open(path, errorText); }
    bool isOpen() const { return m_writer.isOpen(); }
    // False once a write has failed (disk full …); the error is kept for the caller.
    bool write(std::int64_t epochMicroseconds, const std::string& interfaceName, const SimFrame& frame)
    {
        return m_writer.write(epochMicroseconds, interfaceName, logFrameOf(frame));
    }
    bool write(std::int64_t epochMicroseconds, const std::string& interfaceName, const canlog::LogFrame& frame)
    {
        return m_writer.write(epochMicroseconds, interfaceName, frame);
    }
    // Flushes and closes; false when anything written was lost.
    bool close(std::string& errorText) { return m_writer.close(errorText); }

private:
    canlog::CandumpWriter m_writer;
};

} // namespace radar_sim
