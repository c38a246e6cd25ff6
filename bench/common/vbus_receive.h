#pragma once
// One measurement of receiving through our virtual bus: a forked child sends sequence-numbered
// frames as fast as the bus takes them; this process reads them the way the tools do (wait for
// the channel's event, drain CANL2_read_ac until it returns 0). Call it before this process
// starts any thread (the sender is forked).

#include <cstdint>
#include <string>

struct VirtualBusReceive {
    bool ok = false;
    std::string error;     // when !ok
    std::uint64_t received = 0;
    double seconds = 0;    // from the start signal to the last frame read
    double framesPerSecond() const { return seconds > 0 ? static_cast<double>(received) / seconds : 0; }
};

// `name` names the bus, the channel and the configuration file (made unique with the pid).
VirtualBusReceive measureVirtualBusReceive(const std::string& name, std::uint32_t frames);
