#pragma once
// What one sensor's eight object slots reported over the last while: per slot a ring of samples
// (time on the records' clock, range, angle, relative speed, position), fed with each complete cycle
// of the sensor shown. The radar view draws trails from it and View > "Object History" plots it.
//
// Plain C++, one thread (the user-interface thread). The rings are made at the first cycle added,
// so a view that never asks for history holds none; adding a cycle allocates nothing after that.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "protocol/identifiers.h"
#include "radar/wide_time.h"

struct SensorFrame;

struct HistorySample {
    std::uint64_t time = 0; // microseconds, widened
    float radius = 0;       // m
    float angle = 0;        // degrees
    float speed = 0;        // km/h
    float x = 0;            // m ahead
    float y = 0;            // m lateral
};

class ObjectHistory {
public:
    // Samples kept per slot: 30 s of cycles at up to about 68 Hz; at faster rates the oldest go first.
    static constexpr std::size_t kSlotCapacity = 2048;

    // One complete cycle: of each slot its last record (as the tables show it). A frame that opens
    // with an unscaled record holds no positions and adds nothing.
    void addCycle(const SensorFrame& frame);
    void clear();

    bool empty() const;
    // The newest sample's time; 0 when empty.
    std::uint64_t latest() const { return m_latest; }
    std::size_t size(int slot) const { return m_count[slot]; }
    // i = 0 is the oldest sample kept of the slot.
    const HistorySample& at(int slot, std::size_t i) const
    {
        return m_rings[slot][(m_next[slot] + kSlotCapacity - m_count[slot] + i) % kSlotCapacity];
    }
    // Calls f(sample) for the slot's samples no older than `since`, oldest first.
    template <class F>
    void forEachSince(int slot, std::uint64_t since, F&& f) const
    {
        for (std::size_t i = firstSince(slot, since); i < m_count[slot]; ++i)
            f(at(slot, i));
    }

private:
    std::size_t firstSince(int slot, std::uint64_t since) const;

    std::array<std::vector<HistorySample>, kObjectSlots> m_rings;
    std::array<std::size_t, kObjectSlots> m_count{};
    std::array<std::size_t, kObjectSlots> m_next{};
    WideTime m_time;
    std::uint64_t m_latest = 0;
};
