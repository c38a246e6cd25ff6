#pragma once
// A CAN frame as the simulator builds it, before it goes to the bus.

#include <array>
#include <cstdint>

namespace radar_sim {

struct SimFrame {
    std::uint32_t id = 0;   // 11 bits, or 29 bits when extended
    bool extended = false;
    bool remote = false;
    std::uint8_t length = 0; // 0 … 8
    std::array<std::uint8_t, 8> data{};

    bool operator==(const SimFrame&) const = default;
};

} // namespace radar_sim
