#pragma once
// candump -l log lines: "(1700000000.123456) vcan0 314#288A2488943CB400", so a run can be kept,
// replayed with canplayer and decoded with kelvanore-decode.

#include "tools/radar_sim/sim_frame.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace radar_sim {

// One line without its line break; microseconds since the epoch.
std::string formatCandumpLine(std::int64_t epochMicroseconds, const std::string& interfaceName, const SimFrame& frame);

class CandumpLog {
public:
    CandumpLog() = default;
    ~CandumpLog();
    CandumpLog(const CandumpLog&) = delete;
    CandumpLog& operator=(const CandumpLog&) = delete;

    // Creates or replaces the file; false with errorText set when it cannot.
    bool open(const std::string& path, std::string& errorText);
    bool isOpen() const { return m_file != nullptr; }
    // False once a write has failed (disk full …); the error is kept for the caller.
    bool write(std::int64_t epochMicroseconds, const std::string& interfaceName, const SimFrame& frame);
    // Flushes and closes; false when anything written was lost.
    bool close(std::string& errorText);

private:
    std::FILE* m_file = nullptr;
    bool m_failed = false;
    int m_errno = 0;
};

} // namespace radar_sim
