/*
 * Reads the monotonic clock, turns its seconds and nanoseconds into whole microseconds in 64 bits,
 * then keeps only the low 32 bits.
 */
#include "canl2/time_stamp.h"

#include <ctime>

namespace canl2 {

std::uint32_t microsecondsNow()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const auto micros = static_cast<std::uint64_t>(now.tv_sec) * 1'000'000u +
                        static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
    return static_cast<std::uint32_t>(micros);
}

} // namespace canl2
