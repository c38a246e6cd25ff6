#pragma once
// Channel time stamps are the monotonic clock's microseconds cut to 32 bits. A frame's time since
// the epoch is the monotonic time nearest the latest reading of the clock with those low bits, moved
// by the fixed distance between the two clocks taken once: gaps between frames stay exactly the
// channel's. A stamp may lie after the latest reading (a frame stamped after the clock was read, or
// a replay channel faster than recorded, whose stamps run ahead): within 2^31 µs (about 35 minutes)
// on either side it is placed where it is, never a wrap of the 32 bits away.

#include <cstdint>
#include <ctime>

class EpochTimes {
public:
    EpochTimes() : EpochTimes(microsecondsOf(CLOCK_REALTIME) - microsecondsOf(CLOCK_MONOTONIC)) {}
    explicit EpochTimes(std::int64_t realtimeMinusMonotonic) : m_offset(realtimeMinusMonotonic) {}

    void takeNow() { setNow(microsecondsOf(CLOCK_MONOTONIC)); }
    void setNow(std::int64_t monotonicMicroseconds) { m_monotonicNow = monotonicMicroseconds; }

    std::int64_t of(std::uint32_t timeStamp) const
    {
        const auto age = static_cast<std::int32_t>(static_cast<std::uint32_t>(m_monotonicNow) - timeStamp);
        return m_monotonicNow - age + m_offset;
    }

    static std::int64_t microsecondsOf(clockid_t clock)
    {
        timespec now{};
        ::clock_gettime(clock, &now);
        return static_cast<std::int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
    }

private:
    std::int64_t m_offset;
    std::int64_t m_monotonicNow = 0;
};
