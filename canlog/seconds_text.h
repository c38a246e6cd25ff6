#pragma once
// A time stamp in microseconds as candump writes it: seconds, a point and six digits ("-" before a
// negative one), into a buffer of the caller's, so a writer at the bus limit allocates nothing.

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace canlog {

inline constexpr std::size_t kSecondsTextSize = 48;

// Returns the length written (at most kSecondsTextSize - 1).
inline int formatSeconds(char (&text)[kSecondsTextSize], std::int64_t microseconds)
{
    const char* sign = microseconds < 0 ? "-" : "";
    const std::uint64_t magnitude = microseconds < 0 ? -static_cast<std::uint64_t>(microseconds)
                                                     : static_cast<std::uint64_t>(microseconds);
    return std::snprintf(text, sizeof text, "%s%llu.%06llu", sign, static_cast<unsigned long long>(magnitude / 1000000),
                         static_cast<unsigned long long>(magnitude % 1000000));
}

} // namespace canlog
