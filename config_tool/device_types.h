#pragma once
// Names of the interface cards' device types, as the channel list shows them.

#include <cstdint>

// "UNKNOWN" for any code without a name.
const char* deviceTypeName(std::uint32_t deviceType);
