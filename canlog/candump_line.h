#pragma once
// One line of a `candump -l` log, e.g. "(1700000000.123456) can0 314#288A2488943CB400", with or
// without the direction python-can and can-utils' asc2log append (" R" received, " T" sent).
// The one place where candump text becomes a frame; the log reader and the fuzz target call it.

#include <cstdint>
#include <string>
#include <string_view>

#include "canlog/log_frame.h"

enum class CandumpLineKind {
    StandardDataFrame, // a 3-digit identifier with data: a possible radar record
    NotARecord,        // well formed, but never a radar record: remote, extended, error, CAN FD, blank
    Malformed,
};

// What a well-formed line holds.
enum class CandumpContent {
    Nothing,    // a blank line
    Frame,      // a classic data or remote frame, standard or extended: `frame`
    CanFd,      // "##": read, not carried further
    ErrorFrame, // an 8-digit identifier with the error flag (0x20000000)
};

struct CandumpLine {
    CandumpLineKind kind = CandumpLineKind::Malformed;
    std::string_view time;      // between the parentheses, e.g. "1700000000.123456"
    std::uint64_t microseconds = 0; // of `time`, as candumpMicroseconds() gives them
    std::string_view interface; // e.g. "can0"
    LoggedFrame record{};       // StandardDataFrame only
    std::string error;          // Malformed only: what is wrong with the line
    CandumpContent content = CandumpContent::Nothing;
    canlog::LogFrame frame;     // CandumpContent::Frame
    canlog::Direction direction = canlog::Direction::Unknown;
};

// The views in the result point into `line`.
CandumpLine parseCandumpLine(std::string_view line);
// The same result, without the one-pass reading of the common shape ("(…) can0 314#…") that
// parseCandumpLine tries first: for the tests that hold the two together.
CandumpLine parseCandumpLineInFull(std::string_view line);
// Whether two results say the same of a line (kind, content, texts, time, frame, error).
bool sameReading(const CandumpLine& a, const CandumpLine& b);

// Microseconds of a candump time stamp ("seconds.fraction", finer digits cut), in 64-bit arithmetic
// that wraps rather than fails on absurd seconds.
std::uint64_t candumpMicroseconds(std::string_view time);
