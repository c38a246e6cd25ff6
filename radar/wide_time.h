#pragma once
// The records' 32-bit microsecond time stamps widened to 64 bits, so that their wrap (about every
// 71 minutes) does not break differences. Stamps are taken in arrival order: one that is ahead of
// the newest by less than half the range moves time on; one a little behind is placed behind it.

#include <cstdint>

class WideTime {
public:
    std::uint64_t widen(std::uint32_t stamp)
    {
        if (!m_any) {
            m_any = true;
            m_latest = stamp;
            m_latestStamp = stamp;
            return m_latest;
        }
        const std::uint32_t ahead = stamp - m_latestStamp;
        if (ahead < 0x80000000u) {
            m_latest += ahead;
            m_latestStamp = stamp;
            return m_latest;
        }
        const std::uint32_t behind = m_latestStamp - stamp;
        return m_latest >= behind ? m_latest - behind : 0;
    }

    bool any() const { return m_any; }
    std::uint64_t latest() const { return m_latest; }

private:
    bool m_any = false;
    std::uint64_t m_latest = 0;
    std::uint32_t m_latestStamp = 0;
};
