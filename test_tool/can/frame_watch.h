#pragma once
// FrameWatch: lets one window follow a few identifiers of what the CAN reader reads (a sensor's
// answer, the cycle starts of the sensor blocks) without a second reader on the channel and without
// slowing the reader down: while nobody watches, a drain costs one atomic load; while a watch is on,
// each standard data frame costs a short lock and a bit test, and a match one clock read and a copy.
//
// How it is used (one watcher at a time; a new watch() replaces the last):
//   acquisition.frameWatch().watch({0x226, 0x310, ...}); // UI thread
//   for (const WatchedFrame& f : acquisition.frameWatch().take()) ... // UI thread, e.g. on a timer
//   acquisition.frameWatch().stop();
// The reader offers frames from its own thread: offer() after the drain's active() said yes.

#include <array>
#include <atomic>
#include <bitset>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

struct WatchedFrame {
    std::uint32_t id = 0;
    int dataLength = 0;
    std::array<std::uint8_t, 8> data{};
    std::chrono::steady_clock::time_point at; // when the reader read it
};

class FrameWatch {
public:
    // Frames kept between two takes; beyond it the newest are dropped and counted. A take every
    // few hundred milliseconds keeps far below it at any rate a bus reaches for the watched blocks.
    static constexpr std::size_t kMaxKept = 8192;

    // Keeps the standard data frames of these identifiers (11 bits; others are ignored) from now on.
    void watch(const std::vector<std::uint32_t>& ids);
    // Keeps nothing more and forgets what was not taken.
    void stop();
    // The frames kept since the last take, oldest first.
    std::vector<WatchedFrame> take();
    // Frames lost because nobody took them in time, since watch().
    std::uint64_t dropped() const;

    // Reader thread.
    bool active() const { return m_active.load(std::memory_order_acquire); }
    void offer(std::uint32_t id, int dataLength, const std::uint8_t (&data)[8]);

private:
    std::atomic<bool> m_active{false};
    mutable std::mutex m_lock;
    std::bitset<2048> m_ids;           // guarded by m_lock
    std::vector<WatchedFrame> m_kept;  // guarded by m_lock
    std::uint64_t m_dropped = 0;       // guarded by m_lock
};
