#pragma once
// One line of a `candump -l` log, e.g. "(1700000000.123456) can0 314#288A2488943CB400".
// The one place where log text becomes a frame; the log tools and the fuzz target call it.

#include <string>
#include <string_view>

#include "canlog/logged_frame.h"

enum class CandumpLineKind {
    StandardDataFrame, // a 3-digit identifier with data: a possible radar record
    NotARecord,        // well formed, but never a radar record: remote, extended, error, CAN FD, blank
    Malformed,
};

struct CandumpLine {
    CandumpLineKind kind = CandumpLineKind::Malformed;
    std::string_view time;      // between the parentheses, e.g. "1700000000.123456"
    std::string_view interface; // e.g. "can0"
    LoggedFrame record{};       // StandardDataFrame only
    std::string error;          // Malformed only: what is wrong with the line
};

// The views in the result point into `line`.
CandumpLine parseCandumpLine(std::string_view line);
