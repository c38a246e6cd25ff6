#pragma once
// Writes `candump -l` lines: "(1700000000.123456) vcan0 314#288A2488943CB400", as can-utils'
// candump writes them (no direction), so that candump's own tools, python-can and every reader here
// take them. The one writer of the house: the simulator's --log, kelvanore-dump and the recorder.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "canlog/log_frame.h"

namespace canlog {

// One line without its line break; `epochMicroseconds` is the time stamp since the epoch.
std::string formatCandumpLine(std::int64_t epochMicroseconds, std::string_view interfaceName, const LogFrame& frame);

class CandumpWriter {
public:
    CandumpWriter() = default;
    ~CandumpWriter();
    CandumpWriter(const CandumpWriter&) = delete;
    CandumpWriter& operator=(const CandumpWriter&) = delete;

    // Creates or replaces the file; false with errorText "<path>: <reason>" when it cannot.
    bool open(const std::string& path, std::string& errorText);
    // Writes to a stream the caller owns and keeps open (standard output).
    void attach(std::FILE* stream);
    bool isOpen() const { return m_file != nullptr; }
    // False once a write has failed (disk full, a closed pipe …); error() then says why.
    bool write(std::int64_t epochMicroseconds, std::string_view interfaceName, const LogFrame& frame);
    // Hands what is buffered to the system; false when that fails.
    bool flush();
    // Flushes and, for a file of its own, closes; false when anything written was lost. A regular
    // file that a write failed on (a full disk) is cut back to its last whole line.
    bool close(std::string& errorText);
    bool failed() const { return m_failed; }
    int error() const { return m_errno; }

private:
    void noteFailure();

    std::FILE* m_file = nullptr;
    bool m_owned = false;
    bool m_failed = false;
    int m_errno = 0;
    std::string m_line; // reused for every line
};

} // namespace canlog
