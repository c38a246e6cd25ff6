#pragma once
// Conversions between the kernel's can_frame and our frames and read results, in one place so
// they can be tested where the kernel has no CAN support.

#include "canl2/driver.h"

#include <cstddef>
#include <cstdint>
#include <linux/can.h>

namespace canl2 {

can_frame toCanFrame(const Frame& frame);

// What one received kernel frame becomes: nothing, one result, or two (an error frame that also
// reports a new controller state gives 15 and then 5). ownFrame: the kernel's echo of a frame we
// sent (MSG_CONFIRM), which becomes a transmit acknowledgement. Returns the number of events.
std::size_t eventsFromCanFrame(const can_frame& raw, bool ownFrame, std::uint32_t timeStamp, BusEvent (&events)[2]);

} // namespace canl2
