/*
 * Filters the frames the reader offers against a set of 11-bit identifiers and keeps the matches
 * for the UI thread to take. m_active lets the reader skip offering without the lock. Every other
 * member is used only under m_lock.
 */
#include "test_tool/can/frame_watch.h"

#include <algorithm>

void FrameWatch::watch(const std::vector<std::uint32_t>& ids)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_ids.reset();
    for (const std::uint32_t id : ids) {
        // Identifiers of 2048 and above do not fit the bitset and are skipped.
        if (id < m_ids.size())
            m_ids.set(id);
    }
    m_kept.clear();
    m_dropped = 0;
    // Active only when some identifier is set, so a watch of only out-of-range identifiers leaves
    // the reader idle.
    m_active.store(m_ids.any(), std::memory_order_release);
}

void FrameWatch::stop()
{
    // Cleared before the lock, so the reader stops offering without waiting for it.
    m_active.store(false, std::memory_order_release);
    std::lock_guard<std::mutex> guard(m_lock);
    m_ids.reset();
    m_kept.clear();
}

std::vector<WatchedFrame> FrameWatch::take()
{
    std::vector<WatchedFrame> frames;
    std::lock_guard<std::mutex> guard(m_lock);
    // The swap leaves m_kept empty and keeps the time under the lock short.
    frames.swap(m_kept);
    return frames;
}

std::uint64_t FrameWatch::dropped() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_dropped;
}

void FrameWatch::offer(std::uint32_t id, int dataLength, const std::uint8_t (&data)[8])
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (id >= m_ids.size() || !m_ids.test(id))
        return;
    // At kMaxKept the newest frame is the one dropped, so the kept frames stay oldest first.
    if (m_kept.size() >= kMaxKept) {
        ++m_dropped;
        return;
    }
    WatchedFrame frame;
    frame.id = id;
    frame.dataLength = dataLength;
    std::copy(std::begin(data), std::end(data), frame.data.begin());
    frame.at = std::chrono::steady_clock::now();
    m_kept.push_back(frame);
}
