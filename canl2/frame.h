#pragma once
// One CAN frame as every driver and every node of this layer sees it.

#include <array>
#include <cstdint>

namespace canl2 {

struct Frame {
    std::uint32_t id = 0;
    bool extended = false;
    bool remote = false;
    std::uint8_t dlc = 0;               // 0 … 8
    std::array<std::uint8_t, 8> data{}; // bytes past dlc are zero
    std::uint32_t timeStamp = 0;        // microseconds, 32 bits, wrapping, taken at reception
};

bool operator==(const Frame& a, const Frame& b); // compares everything but the time stamp

} // namespace canl2
