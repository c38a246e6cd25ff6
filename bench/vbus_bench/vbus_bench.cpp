// Frames per second from one process to another through the virtual bus and a channel's FIFO:
// a child process sends sequence-numbered frames as fast as the bus takes them; this process
// reads them the way the tools do (wait for the event, drain CANL2_read_ac until it returns 0).
//
//   vbus_bench [frames]     (default 2000000)
//
// Prints frames_per_s, ratio_to_bus_limit (9009 frames/s: classical CAN at 1 Mbit/s) and
// frames_dropped (frames sent but never read: FIFO drops and bus overruns alike).

#include "canl2/bus_node.h"
#include "canl2/canl2.h"
#include "canl2/channel_config.h"
#include "platform/event.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr double kBusLimitFramesPerSecond = 9009.0; // 1 Mbit/s, 8-byte standard frames, worst-case stuffing
constexpr int kGuardMs = 30000;
constexpr int kQuietMs = 1000; // after the sender has ended: nothing more will come

int fail(const std::string& what)
{
    std::fprintf(stderr, "vbus_bench: %s\n", what.c_str());
    return 1;
}

// The sending process: joins the bus, says so, waits for the start, sends.
[[noreturn]] void runSender(const std::string& bus, std::uint32_t frames, int readyFd, int goFd)
{
    std::string error;
    auto node = canl2::BusNode::openVirtual(bus, error);
    if (!node) {
        std::fprintf(stderr, "vbus_bench sender: %s\n", error.c_str());
        std::_Exit(1);
    }
    char signal = 'r';
    if (::write(readyFd, &signal, 1) != 1 || ::read(goFd, &signal, 1) != 1)
        std::_Exit(1);
    canl2::Frame frame;
    frame.id = 0x310;
    frame.dlc = 8;
    for (std::uint32_t i = 0; i < frames; ++i) {
        std::memcpy(frame.data.data(), &i, sizeof i);
        if (node->send(frame) != canl2::NodeStatus::Ok) {
            std::fprintf(stderr, "vbus_bench sender: %s\n", node->errorText().c_str());
            std::_Exit(1);
        }
    }
    node.reset();
    std::_Exit(0);
}

} // namespace

int main(int argc, char** argv)
{
    const std::uint32_t frames = argc > 1 ? static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 0)) : 2000000;
    if (frames == 0)
        return fail("usage: vbus_bench [frames]");
    const std::string tag = std::to_string(::getpid());
    const std::string bus = "vbus-bench-" + tag;
    const std::string channel = "vbus-bench-" + tag;
    const std::string configPath = "/tmp/vbus-bench-" + tag + ".conf";
    std::ofstream(configPath) << "virtual " << channel << " " << bus << " 0 0 1\n";
    ::setenv(canl2::kConfigVariable, configPath.c_str(), 1);

    // The sender is forked before this process starts any thread.
    int ready[2], go[2];
    if (::pipe(ready) != 0 || ::pipe(go) != 0)
        return fail(std::string("pipe: ") + std::strerror(errno));
    const pid_t sender = ::fork();
    if (sender < 0)
        return fail(std::string("fork: ") + std::strerror(errno));
    if (sender == 0)
        runSender(bus, frames, ready[1], go[0]);

    CanHandle handle = -1;
    platform::Event event(platform::ResetMode::Automatic);
    FifoModeConfig config{};
    std::fill(std::begin(config.settings), std::end(config.settings), -1);
    config.event = &event;
    if (INIL2_initialize_channel(&handle, channel.c_str()) != 0 || CANL2_initialize_fifo_mode(handle, &config) != 0)
        return fail(canl2::lastErrorText());
    char signal = 0;
    if (::read(ready[0], &signal, 1) != 1)
        return fail("the sender did not start");

    const auto start = std::chrono::steady_clock::now();
    signal = 'g';
    if (::write(go[1], &signal, 1) != 1)
        return fail("the sender did not take the start");
    std::uint64_t received = 0, gaps = 0;
    std::uint32_t expected = 0;
    ReceiveRecord record{};
    int status = 0;
    bool senderEnded = false;
    auto lastFrame = start;
    while (received + gaps < frames) {
        if (!platform::waitFor(event, kQuietMs).signaled()) {
            // Frames lost at the very end leave no gap behind them: stop once the sender is gone.
            senderEnded = senderEnded || ::waitpid(sender, &status, WNOHANG) == sender;
            if (senderEnded)
                break;
            if (std::chrono::steady_clock::now() - lastFrame > std::chrono::milliseconds(kGuardMs))
                return fail("no frames for " + std::to_string(kGuardMs / 1000) + " s after " + std::to_string(received));
            continue;
        }
        lastFrame = std::chrono::steady_clock::now();
        int result;
        while ((result = CANL2_read_ac(handle, &record)) > 0) {
            if (result != canl2::kStdData)
                continue;
            std::uint32_t sequence;
            std::memcpy(&sequence, record.data, sizeof sequence);
            gaps += sequence - expected;
            expected = sequence + 1;
            ++received;
        }
        if (result < 0)
            return fail(std::string("CANL2_read_ac: ") + canl2::lastErrorText());
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    if (!senderEnded)
        ::waitpid(sender, &status, 0);
    INIL2_close_channel(handle);
    std::remove(configPath.c_str());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return fail("the sender failed");

    const double perSecond = static_cast<double>(received) / seconds;
    std::printf("frames_per_s: %.0f\n", perSecond);
    std::printf("ratio_to_bus_limit: %.1f\n", perSecond / kBusLimitFramesPerSecond);
    std::printf("frames_dropped: %llu\n", static_cast<unsigned long long>(frames - received));
    return 0;
}
