#pragma once
// One line of a Vector ASC text log as can-utils' log2asc and python-can write it:
//
//   date Tue Nov 14 22:13:20 2023               header lines: date, number base and time stamps,
//   base hex  timestamps absolute               whether internal events were logged, and the
//   no internal events logged                   trigger block around the records
//   Begin Triggerblock Tue Nov 14 10:13:20.000 PM 2023
//      0.000000 1  310             Rx   d 8 28 8A 24 88 94 3C B4 00
//      0.100200 1  18FF0314x       Tx   d 3 28 8A 24      ('x': extended identifier)
//      0.200300 1  310             Rx   r 8                (remote frame, asking for 8 bytes)
//      0.300500 1  ErrorFrame
//      0.300600 CANFD   1 Rx        314  1 0 9 12 …   (FD: counted; a classic frame in this
//                                                      syntax, as log2asc -f writes, is a Frame)
//   End TriggerBlock
//
// Time stamps are seconds since the start of the measurement ("absolute") or since the previous
// line ("relative"); the reader adds them up. Anything after a frame's data bytes (bit counts,
// lengths) is ignored, as are lines starting with "//".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "canlog/log_frame.h"

namespace canlog {

enum class AscLineKind {
    Nothing,    // blank, a comment, or a header line that changes nothing the reader keeps
    Header,     // "date", "base", "Begin Triggerblock": see the fields below
    Frame,      // a classic data or remote frame
    CanFd,      // a CANFD line of an FD frame: read, not carried further
    ErrorFrame,
    OtherEvent, // a time-stamped line that is no frame ("Start of measurement", statistics …)
    Malformed,
};

struct AscLine {
    AscLineKind kind = AscLineKind::Malformed;
    std::string error;                   // Malformed: what is wrong
    std::uint64_t microseconds = 0;      // the line's time stamp (events and frames)
    std::string_view channel;            // Frame: the channel number as written
    Direction direction = Direction::Unknown;
    LogFrame frame;                      // Frame
    // Header only, each when the line sets it:
    std::optional<bool> decimal;         // "base dec" (true) or "base hex"
    std::optional<bool> relative;        // "timestamps relative" (true) or "absolute"
    std::optional<std::int64_t> start;   // the date of "date" or "Begin Triggerblock", µs since the epoch
};

// `decimal`: identifiers and data are decimal ("base dec"), not hexadecimal.
AscLine parseAscLine(std::string_view line, bool decimal);

// True when `line` could only come from an ASC log (a header line or a frame line).
bool looksLikeAsc(std::string_view line);

// "Tue Nov 14 22:13:20 2023", "Tue Nov 14 10:13:20.000 PM 2023": local time, as the writers take
// it; empty when it is no such date.
std::optional<std::int64_t> ascDateMicroseconds(std::string_view text);

} // namespace canlog
