#pragma once
// One line of a PEAK TRC text log, as PCAN-View and python-can write it:
//
//   ;$FILEVERSION=2.1                       version (none: 1.0)
//   ;$STARTTIME=45244.4259259259            days since 1899-12-30 (the start of the offsets)
//   ;$COLUMNS=N,O,T,B,I,d,R,L,D             2.x: the columns of a record line
//   ; any other comment
//        1      1059.900 DT 1      0310 Rx -  8    28 8A 24 88 94 3C B4 00     (2.1)
//        2      1060.100 RR 1      0311 Rx -  8                                (2.x remote)
//        1)      1841.0  Rx         0310  8  28 8A 24 88 94 3C B4 00           (1.1)
//        2)      1841.3  Rx         0311  8  RTR                               (1.1 remote)
//
// 1.0 has the columns N) O I L D, 1.1 N) O T I L D, 1.2 N) O B T I L D, 1.3 N) O B T I - L D; in
// 1.x the type column holds the direction (Rx, Tx) or an event (Warng, Error). Offsets are
// milliseconds with a fraction. An identifier of more than four hex digits is an extended one. The
// interface is the bus number (1 without a bus column). FD records (FD, FB, FE, BI) are counted,
// error frames (ER, Error) too, status and event records (ST, EC, EV, Warng) as other events.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "canlog/log_frame.h"

namespace canlog {

// What the header said so far: how record lines are laid out.
struct TrcLayout {
    int major = 1;
    int minor = 0;
    std::string columns = "NOILD"; // the column letters of a record line
    std::int64_t start = 0;        // µs since the epoch of offset 0
};

enum class TrcLineKind { Nothing, Header, Frame, CanFd, ErrorFrame, OtherEvent, Malformed };

struct TrcLine {
    TrcLineKind kind = TrcLineKind::Malformed;
    std::string error;               // Malformed
    std::uint64_t microseconds = 0;  // the offset (records)
    std::string_view channel;        // Frame: the bus number, "1" without one
    Direction direction = Direction::Unknown;
    LogFrame frame;
};

// A header line ("$FILEVERSION", "$STARTTIME", "$COLUMNS") updates `layout`.
TrcLine parseTrcLine(std::string_view line, TrcLayout& layout);

// True when `line` could only come from a TRC log: the version line, or a 1.x record line "N) …".
bool looksLikeTrc(std::string_view line);

} // namespace canlog
