#pragma once
// A CAN frame as a recorded log holds it, and one entry of a log: the frame with its time stamp,
// interface and direction. Shared by the readers of every log format and the candump writer.

#include <array>
#include <cstdint>
#include <string>

#include "canlog/logged_frame.h"

namespace canlog {

struct LogFrame {
    std::uint32_t id = 0;     // 11 bits, or 29 bits when extended
    bool extended = false;
    bool remote = false;
    std::uint8_t length = 0;  // 0 … 8; for a remote frame the length it asks for
    std::array<std::uint8_t, 8> data{}; // bytes past the length are 0
    // A Linux error frame (linux/can/error.h): `id` holds its class bits without the error flag,
    // `data` the details. Readers count such lines and skip them; writers write them as candump does.
    bool error = false;

    bool operator==(const LogFrame&) const = default;
};

enum class Direction { Unknown, Received, Transmitted };

struct LogEntry {
    std::int64_t microseconds = 0; // the time stamp; candump: since the epoch; ASC: see asc_line.h
    std::string time;              // the time stamp as seconds.fraction (a candump log's own text)
    std::string interface;         // candump: the interface; ASC: the channel number
    Direction direction = Direction::Unknown;
    LogFrame frame;
};

// A standard data frame: the only kind that can be a radar record.
inline bool isStandardData(const LogFrame& frame) { return !frame.extended && !frame.remote; }

inline LoggedFrame loggedFrameOf(const LogFrame& frame)
{
    LoggedFrame out;
    out.id = frame.id;
    out.dataLength = frame.length;
    for (int i = 0; i < 8; ++i)
        out.data[i] = frame.data[i];
    return out;
}

} // namespace canlog
