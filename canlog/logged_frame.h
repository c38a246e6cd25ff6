#pragma once
// A standard data frame as a log holds it.

#include <cstdint>

struct LoggedFrame {
    std::uint32_t id = 0;
    std::int32_t dataLength = 0;
    std::uint8_t data[8] = {}; // bytes past the data length are 0
};
