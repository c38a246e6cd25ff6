/*
 * Measures receiving over the virtual bus by pairing a forked sender with a reader in this
 * process. A one-channel configuration file is written and named in the environment, then the
 * child joins the bus while the parent opens a FIFO-mode channel bound to an event. Two pipes give
 * a handshake (child ready, then parent go), so the clock starts only when both ends exist. The
 * parent then waits on the event, drains every pending record, and counts sequence gaps. It ends
 * when received frames plus gaps reach the requested count, or when the sender has exited and the
 * bus stays quiet.
 */
#include "vbus_receive.h"

#include "canl2/bus_node.h"
#include "canl2/canl2.h"
#include "canl2/channel_config.h"
#include "platform/event.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kQuietMs = 1000;  // nothing for this long after the sender ended: no more comes
constexpr int kGuardMs = 30000; // nothing at all for this long: give up

// The sending process: joins the bus, says so, waits for the start, sends.
[[noreturn]] void runSender(const std::string& bus, std::uint32_t frames, int readyFd, int goFd)
{
    std::string error;
    auto node = canl2::BusNode::openVirtual(bus, error);
    if (!node) {
        std::fprintf(stderr, "virtual bus sender: %s\n", error.c_str());
        std::_Exit(1);
    }
    char signal = 'r';
    if (::write(readyFd, &signal, 1) != 1 || ::read(goFd, &signal, 1) != 1)
        std::_Exit(1);
    canl2::Frame frame;
    frame.id = 0x310;
    frame.dlc = 8;
    for (std::uint32_t sequence = 0; sequence < frames; ++sequence) {
        // The first four data bytes carry the sequence number in host byte order; the reader
        // copies them back the same way.
        std::memcpy(frame.data.data(), &sequence, sizeof sequence);
        if (node->send(frame) != canl2::NodeStatus::Ok) {
            std::fprintf(stderr, "virtual bus sender: %s\n", node->errorText().c_str());
            std::_Exit(1);
        }
    }
    // Closed explicitly because _Exit skips destructors.
    node.reset();
    std::_Exit(0);
}

VirtualBusReceive failed(std::string error)
{
    VirtualBusReceive result;
    result.error = std::move(error);
    return result;
}

} // namespace

VirtualBusReceive measureVirtualBusReceive(const std::string& name, std::uint32_t frames)
{
    // The pid suffix keeps two benches running at once from sharing a bus or a configuration file.
    const std::string bus = name + "-" + std::to_string(::getpid());
    const std::string configPath = "/tmp/" + bus + ".conf";
    std::ofstream(configPath) << "virtual " << bus << " " << bus << " 0 0 1\n";
    ::setenv(canl2::kConfigVariable, configPath.c_str(), 1);
    // Deletes the configuration file on every return path, failures included.
    struct RemoveConfig {
        const std::string& path;
        ~RemoveConfig() { std::remove(path.c_str()); }
    } removeConfig{configPath};

    int ready[2], go[2];
    if (::pipe(ready) != 0 || ::pipe(go) != 0)
        return failed(std::string("pipe: ") + std::strerror(errno));
    const pid_t sender = ::fork();
    if (sender < 0)
        return failed(std::string("fork: ") + std::strerror(errno));
    // The child never returns from runSender.
    if (sender == 0)
        runSender(bus, frames, ready[1], go[0]);

    CanHandle handle = -1;
    platform::Event event(platform::ResetMode::Automatic);
    FifoModeConfig config{};
    std::fill(std::begin(config.settings), std::end(config.settings), -1);
    config.event = &event;
    if (INIL2_initialize_channel(&handle, bus.c_str()) != 0 || CANL2_initialize_fifo_mode(handle, &config) != 0)
        return failed(canl2::lastErrorText());
    char signal = 0;
    if (::read(ready[0], &signal, 1) != 1)
        return failed("the sender did not start");

    using Clock = std::chrono::steady_clock;
    // The clock starts before the go signal, so the sender's first frame falls inside the measured
    // time.
    const auto start = Clock::now();
    signal = 'g';
    if (::write(go[1], &signal, 1) != 1)
        return failed("the sender did not take the start");
    VirtualBusReceive result;
    std::uint64_t gaps = 0;
    std::uint32_t expected = 0;
    int status = 0;
    bool senderEnded = false;
    auto lastFrame = start;
    auto lastReceived = start;
    ReceiveRecord record{};
    while (result.received + gaps < frames) {
        // A quiet second after the sender has been reaped means nothing more is in flight.
        // Otherwise the bench waits, and fails only after 30 s without any frame.
        if (!platform::waitFor(event, kQuietMs).signaled()) {
            senderEnded = senderEnded || ::waitpid(sender, &status, WNOHANG) == sender;
            if (senderEnded)
                break; // frames lost at the very end leave no gap behind them
            if (Clock::now() - lastFrame > std::chrono::milliseconds(kGuardMs))
                return failed("no frames for " + std::to_string(kGuardMs / 1000) + " s after "
                              + std::to_string(result.received));
            continue;
        }
        lastFrame = Clock::now();
        int read;
        // Every pending record is drained on each wake-up, because the automatic-reset event may
        // fire once for many frames.
        while ((read = CANL2_read_ac(handle, &record)) > 0) {
            // Records of other kinds are skipped and not counted.
            if (read != canl2::kStdData)
                continue;
            std::uint32_t sequence;
            std::memcpy(&sequence, record.data, sizeof sequence);
            // Frames missing before this one: with 5 expected and 8 arriving, 3 are added.
            gaps += sequence - expected;
            expected = sequence + 1;
            ++result.received;
        }
        lastReceived = Clock::now();
        if (read < 0)
            return failed(std::string("CANL2_read_ac: ") + canl2::lastErrorText());
    }
    result.seconds = std::chrono::duration<double>(lastReceived - start).count();
    // Reaps the sender if the timeout branch has not, so status holds its exit code.
    if (!senderEnded)
        ::waitpid(sender, &status, 0);
    INIL2_close_channel(handle);
    // A failed sender fails the whole measurement, however many frames arrived.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return failed("the sender failed");
    result.ok = true;
    return result;
}
