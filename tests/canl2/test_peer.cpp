// Helper program of the canl2 process tests: one node in its own process.
//
//   canl2_test_peer echo <bus> <count>          answers each of <count> frames with id + 1, same data
//   canl2_test_peer send <bus> <id> <count>     sends <count> sequence frames, then exits
//   canl2_test_peer listen <bus> <id> <count>   receives <count> frames of <id>, in sequence order
//   canl2_test_peer hold <channel>              takes the channel (from KELVANORE_CAN_CONFIG) in
//                                               FIFO mode and keeps it until killed
//
// Each prints "ready" once it is on the bus; exit status 0 on success, 1 otherwise (with a
// reason on standard error).

#include "canl2/bus_node.h"
#include "canl2/canl2.h"
#include "platform/event.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

constexpr int kGuardMs = 20000;

int failWith(const std::string& why)
{
    std::fprintf(stderr, "canl2_test_peer: %s\n", why.c_str());
    return 1;
}

void ready()
{
    std::printf("ready\n");
    std::fflush(stdout);
}

std::uint32_t sequenceOf(const canl2::Frame& frame)
{
    return std::uint32_t{frame.data[0]} | std::uint32_t{frame.data[1]} << 8 | std::uint32_t{frame.data[2]} << 16 |
           std::uint32_t{frame.data[3]} << 24;
}

std::unique_ptr<canl2::BusNode> join(const char* bus)
{
    std::string error;
    auto node = canl2::BusNode::openVirtual(bus, error);
    if (!node)
        failWith(error);
    return node;
}

int echo(const char* bus, unsigned long count)
{
    auto node = join(bus);
    if (!node)
        return 1;
    ready();
    for (unsigned long i = 0; i < count; ++i) {
        canl2::Frame frame;
        if (node->receive(frame, kGuardMs) != canl2::NodeStatus::Ok)
            return failWith("echo: frame " + std::to_string(i) + " did not come: " + node->errorText());
        frame.id += 1;
        if (node->send(frame) != canl2::NodeStatus::Ok)
            return failWith("echo: " + node->errorText());
    }
    return 0;
}

int send(const char* bus, std::uint32_t id, unsigned long count)
{
    auto node = join(bus);
    if (!node)
        return 1;
    ready();
    for (std::uint32_t i = 0; i < count; ++i) {
        canl2::Frame frame;
        frame.id = id;
        frame.dlc = 8;
        std::memcpy(frame.data.data(), &i, sizeof i); // little-endian on the machines we run on
        if (node->send(frame) != canl2::NodeStatus::Ok)
            return failWith("send: " + node->errorText());
    }
    return 0;
}

int listen(const char* bus, std::uint32_t id, unsigned long count)
{
    auto node = join(bus);
    if (!node)
        return 1;
    ready();
    std::uint32_t expected = 0;
    bool first = true;
    for (unsigned long got = 0; got < count;) {
        canl2::Frame frame;
        if (node->receive(frame, kGuardMs) != canl2::NodeStatus::Ok)
            return failWith("listen: frame " + std::to_string(got) + " did not come");
        if (frame.id != id)
            continue;
        // Joined in the middle of the traffic: count on from the first frame seen.
        if (!first && sequenceOf(frame) != expected)
            return failWith("listen: sequence " + std::to_string(sequenceOf(frame)) + ", expected " +
                            std::to_string(expected));
        first = false;
        expected = sequenceOf(frame) + 1;
        ++got;
    }
    std::printf("got %lu lost %llu\n", count, static_cast<unsigned long long>(node->framesLost()));
    std::fflush(stdout);
    return 0;
}

int hold(const char* channel)
{
    CanHandle handle = -1;
    if (const int result = INIL2_initialize_channel(&handle, channel); result != 0)
        return failWith(std::string("hold: ") + canl2::lastErrorText());
    platform::Event event(platform::ResetMode::Automatic);
    FifoModeConfig config{};
    std::fill(std::begin(config.settings), std::end(config.settings), -1);
    config.event = &event;
    if (CANL2_initialize_fifo_mode(handle, &config) != 0)
        return failWith(std::string("hold: ") + canl2::lastErrorText());
    ready();
    for (;;)
        ::pause(); // until killed
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "echo" && argc == 4)
        return echo(argv[2], std::strtoul(argv[3], nullptr, 0));
    if (mode == "send" && argc == 5)
        return send(argv[2], std::strtoul(argv[3], nullptr, 0), std::strtoul(argv[4], nullptr, 0));
    if (mode == "listen" && argc == 5)
        return listen(argv[2], std::strtoul(argv[3], nullptr, 0), std::strtoul(argv[4], nullptr, 0));
    if (mode == "hold" && argc == 3)
        return hold(argv[2]);
    return failWith("usage: echo <bus> <count> | send <bus> <id> <count> | listen <bus> <id> <count> | hold <channel>");
}
