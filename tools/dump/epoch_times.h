#pragma once
// Channel time stamps are the monotonic clock's microseconds cut to 32 bits. A frame's time since
// the epoch is the monotonic time nearest the latest reading of the clock with those low bits, moved
// by the fixed distance between the two clocks taken once: gaps between frames stay exactly the
// channel's. A stamp may lie after the latest reading (a frame stamped after the clock was read, or
// a replay channel faster than recorded, whose stamps run ahead, hours ahead at full speed): each
// stamp is placed nearest the later of the clock's reading and the stamp before it, so a channel's
// stamps never step back by a wrap of the 32 bits (71 minutes), however far ahead they run, as long
// as two frames in a row are less than 35 minutes apart.

#include <cstdint>
#include <ctime>

class EpochTimes {
public:
    EpochTimes() : EpochTimes(microsecondsOf(CLOCK_REALTIME) - microsecondsOf(CLOCK_MONOTONIC)) {}
    explicit EpochTimes(std::int64_t realtimeMinusMonotonic) : m_offset(realtimeMinusMonotonic) {}

    void takeNow() { setNow(microsecondsOf(CLOCK_MONOTONIC)); }
    void setNow(std::int64_t monotonicMicroseconds) { m_monotonicNow = monotonicMicroseconds; }

    // The time since the epoch of the channel's next frame's stamp.
    std::int64_t of(std::uint32_t timeStamp)
    {
        const std::int64_t reference = m_last > m_monotonicNow ? m_last : m_monotonicNow;
        const auto age = static_cast<std::int32_t>(static_cast<std::uint32_t>(reference) - timeStamp);
        m_last = reference - age;
        return m_last + m_offset;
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
    std::int64_t m_last = INT64_MIN; // the monotonic time of the stamp before
};
