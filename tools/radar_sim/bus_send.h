#pragma once
// One frame onto the bus and into the simulator's log: what the sensor simulation and the log
// player share.

#include <string>

#include "canl2/bus_node.h"
#include "canlog/log_frame.h"
#include "tools/radar_sim/candump_log.h"

namespace radar_sim {

struct SendOutcome {
    bool sent = false;  // the frame went onto the bus
    std::string error;  // empty unless the bus refused it for too long or the log could not be written
};

// Sends `frame`, waiting for a full transmit queue to drain (normal at full rate: a little longer
// each time, at most a second in all), then writes it to `log` when that is open (a log that fails
// is closed and its reason returned).
SendOutcome sendAndLog(canl2::BusNode& bus, const std::string& interfaceName, CandumpLog& log,
                       const canlog::LogFrame& frame);

} // namespace radar_sim
