#pragma once
// The boot-code SID command, the one frame the tools send to a sensor: it tells the sensor that now
// has SID `addressedSid` the SID it takes at its next reset. Both the Configuration Tool and the Test
// Tool build it here, so the bytes on the bus are the same whichever tool sends them.

#include <array>
#include <cstdint>

#include "protocol/identifiers.h"

struct BootCodeCommand {
    std::uint32_t id = 0;            // standard identifier
    std::array<std::uint8_t, 8> data{}; // always eight bytes
};

// addressedSid 1 ... 9; newSid goes into byte 0 as given.
constexpr BootCodeCommand bootCodeCommand(int addressedSid, std::uint8_t newSid)
{
    BootCodeCommand command;
    command.id = kBootCodeCommandBase + static_cast<std::uint32_t>(addressedSid - 1);
    command.data = {newSid, 0, 0, 0, 0, 0, 0, kBootCodeCommandMarker};
    return command;
}
