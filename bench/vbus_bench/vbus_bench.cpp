// Frames per second from one process to another through the virtual bus and a channel's FIFO:
// a child process sends sequence-numbered frames as fast as the bus takes them; this process
// reads them the way the tools do (wait for the event, drain CANL2_read_ac until it returns 0).
//
//   vbus_bench [frames]     (default 2000000)
//
// Prints frames_per_s, ratio_to_bus_limit (9009 frames/s: classical CAN at 1 Mbit/s) and
// frames_dropped (frames sent but never read: FIFO drops and bus overruns alike).

#include "vbus_receive.h"

#include <cstdio>
#include <cstdlib>

namespace {

constexpr double kBusLimitFramesPerSecond = 9009.0; // 1 Mbit/s, 8-byte standard frames, worst-case stuffing

} // namespace

int main(int argc, char** argv)
{
    const std::uint32_t frames = argc > 1 ? static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 0)) : 2000000;
    if (frames == 0) {
        std::fprintf(stderr, "usage: vbus_bench [frames]\n");
        return 1;
    }
    const VirtualBusReceive run = measureVirtualBusReceive("vbus-bench", frames);
    if (!run.ok) {
        std::fprintf(stderr, "vbus_bench: %s\n", run.error.c_str());
        return 1;
    }
    std::printf("frames_per_s: %.0f\n", run.framesPerSecond());
    std::printf("ratio_to_bus_limit: %.1f\n", run.framesPerSecond() / kBusLimitFramesPerSecond);
    std::printf("frames_dropped: %llu\n", static_cast<unsigned long long>(frames - run.received));
    return 0;
}
