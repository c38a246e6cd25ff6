#pragma once

#include <cstdint>

namespace canl2 {

// Microseconds of the monotonic clock, cut to 32 bits (wraps after about 71 minutes). All
// processes of the machine share this clock, so time stamps of different channels compare.
std::uint32_t microsecondsNow();

} // namespace canl2
