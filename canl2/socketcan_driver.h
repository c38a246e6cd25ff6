#pragma once
// SocketCAN: every CAN network interface of the machine (can0, vcan0, ...) through a raw socket.
// Error frames become results 15 and 5, the kernel's echo of our own frames (MSG_CONFIRM)
// becomes the transmit acknowledgement. CAN FD frames are counted (framesSkipped) and skipped;
// frames the kernel dropped because we read too slowly are counted as lost. Where the kernel has no CAN support the list is empty
// and opening fails with the system's reason.

#include "canl2/channel_config.h"
#include "canl2/driver.h"

#include <memory>
#include <string>
#include <vector>

namespace canl2 {

// Names of the CAN interfaces (link type ARPHRD_CAN), in interface order.
std::vector<std::string> listSocketCanInterfaces();

// spec.target is the interface name.
std::unique_ptr<Driver> openSocketCanDriver(const ChannelSpec& spec, std::string& error);

} // namespace canl2
