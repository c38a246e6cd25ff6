#pragma once
// Cycle numbers per sensor, counted the way the decoder assembles cycles: 0 before a sensor's first
// cycle start, one more at each of its cycle starts, which itself belongs to the new cycle.

#include <array>
#include <cstdint>

#include "radar/target_store.h"

class CycleCounter {
public:
    // Cycle of the record with this identifier; -1 when its sensor digit is not 1 ... 9.
    int cycleOf(std::uint32_t id)
    {
        const int sensor = sensorOfId(id);
        if (!isValidSensor(sensor))
            return -1;
        int& cycle = m_cycles[sensor - 1];
        if (isCycleStart(id))
            ++cycle;
        return cycle;
    }

private:
    std::array<int, kSensorCount> m_cycles{};
};
