/*
 * Keeps the running acquisition's latest counters and the sums of the acquisitions that ended.
 * totals adds the two, and every text is built from totals, so loss in earlier acquisitions stays
 * counted. sample also works out the rate of frames stored and reports the first loss once.
 */
#include "test_tool/app/traffic_status.h"

#include <cinttypes>
#include <cstdio>

namespace {

TrafficCounters sum(const TrafficCounters& a, const TrafficCounters& b)
{
    return {a.framesStored + b.framesStored, a.fifoDropped + b.fifoDropped, a.busLost + b.busLost,
            a.readerDropped + b.readerDropped};
}

std::string stages(const TrafficCounters& c)
{
    char text[160];
    // The buffer holds the text with three 20-digit numbers; snprintf truncates rather than
    // overruns.
    std::snprintf(text, sizeof text, "channel FIFO %" PRIu64 ", bus %" PRIu64 ", reader %" PRIu64, c.fifoDropped,
                  c.busLost, c.readerDropped);
    return text;
}

} // namespace

bool TrafficStatus::sample(const TrafficCounters& now, double seconds)
{
    // Example: 1000 stored before and 1600 now over 0.5 s gives 1200 frames/s. A counter lower
    // than before, such as 300, counts from zero: 300.
    const std::uint64_t stored =
        now.framesStored >= m_current.framesStored ? now.framesStored - m_current.framesStored : now.framesStored;
    // No time passed gives a rate of 0 rather than a division by zero.
    m_framesPerSecond = seconds > 0 ? static_cast<double>(stored) / seconds : 0;
    m_current = now;
    // m_lossSeen is never cleared, not even by acquisitionEnded, so true comes at most once per
    // object.
    if (m_lossSeen || totals().lost() == 0)
        return false;
    m_lossSeen = true;
    return true;
}

void TrafficStatus::acquisitionEnded(const TrafficCounters& last)
{
    m_ended = sum(m_ended, last);
    // The next acquisition's first sample then counts from zero, and the ended counters are not
    // added twice.
    m_current = {};
    m_framesPerSecond = 0;
}

TrafficCounters TrafficStatus::totals() const
{
    return sum(m_ended, m_current);
}

std::string TrafficStatus::paneText() const
{
    char text[96];
    // Example: 1440.4 frames/s and no loss read "Frames/s: 1440  Lost: 0".
    std::snprintf(text, sizeof text, "Frames/s: %.0f  Lost: %" PRIu64, m_framesPerSecond, totals().lost());
    return text;
}

std::string TrafficStatus::firstLossLine() const
{
    const TrafficCounters all = totals();
    return "[Warning] CAN frames lost: " + std::to_string(all.lost()) + " (" + stages(all) + ").";
}

std::string TrafficStatus::summaryLine() const
{
    const TrafficCounters all = totals();
    return "CAN traffic: " + std::to_string(all.framesStored) + " frames stored, " + std::to_string(all.lost()) +
           " lost (" + stages(all) + ").";
}

std::string TrafficStatus::lossDetails() const
{
    const TrafficCounters all = totals();
    return "Lost on the bus: " + std::to_string(all.busLost) + ", in the channel's FIFO: " +
           std::to_string(all.fifoDropped) + ", for want of batch memory: " + std::to_string(all.readerDropped);
}
