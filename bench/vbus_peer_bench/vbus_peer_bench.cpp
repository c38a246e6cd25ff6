// Receiving through our virtual bus against python-can's virtual bus, side by side in one run.
// Ours: a child process sends sequence-numbered frames as fast as the bus takes them; this process
// reads them through a channel the way the tools do (wait for the event, drain CANL2_read_ac).
// The peer: python-can's virtual bus with a sender thread and recv() (peer_receive.py), on the
// same frames. Each side counts the frames it received and the ones it lost.
//
// usage: vbus_peer_bench [OUR_FRAMES [PEER_FRAMES]]   (default 2000000 and 300000: the peer is
// slower, and a rate needs no equal count)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include "canl2/bus_node.h"
#include "canl2/canl2.h"
#include "canl2/channel_config.h"
#include "platform/event.h"

namespace {

constexpr int kQuietMs = 1000;   // nothing for this long after the sender ended: no more comes
constexpr int kGuardMs = 30000;  // nothing at all for this long: give up

struct Side {
    double framesPerS = 0;
    unsigned long long lost = 0;
};

void fail(const std::string& what)
{
    std::fprintf(stderr, "vbus_peer_bench: %s\n", what.c_str());
    std::exit(1);
}

[[noreturn]] void runSender(const std::string& bus, std::uint32_t frames, int readyFd, int goFd)
{
    std::string error;
    auto node = canl2::BusNode::openVirtual(bus, error);
    if (!node) {
        std::fprintf(stderr, "vbus_peer_bench sender: %s\n", error.c_str());
        std::_Exit(1);
    }
    char signal = 'r';
    if (::write(readyFd, &signal, 1) != 1 || ::read(goFd, &signal, 1) != 1)
        std::_Exit(1);
    canl2::Frame frame;
    frame.id = 0x310;
    frame.dlc = 8;
    for (std::uint32_t sequence = 0; sequence < frames; ++sequence) {
        std::memcpy(frame.data.data(), &sequence, sizeof sequence);
        if (node->send(frame) != canl2::NodeStatus::Ok) {
            std::fprintf(stderr, "vbus_peer_bench sender: %s\n", node->errorText().c_str());
            std::_Exit(1);
        }
    }
    node.reset();
    std::_Exit(0);
}

Side measureOurs(std::uint32_t frames)
{
    const std::string tag = std::to_string(::getpid());
    const std::string bus = "vbus-peer-bench-" + tag;
    const std::string configPath = "/tmp/vbus-peer-bench-" + tag + ".conf";
    std::ofstream(configPath) << "virtual " << bus << " " << bus << " 0 0 1\n";
    ::setenv(canl2::kConfigVariable, configPath.c_str(), 1);

    // Forked before this process starts any thread.
    int ready[2], go[2];
    if (::pipe(ready) != 0 || ::pipe(go) != 0)
        fail(std::string("pipe: ") + std::strerror(errno));
    const pid_t sender = ::fork();
    if (sender < 0)
        fail(std::string("fork: ") + std::strerror(errno));
    if (sender == 0)
        runSender(bus, frames, ready[1], go[0]);

    CanHandle handle = -1;
    platform::Event event(platform::ResetMode::Automatic);
    FifoModeConfig config{};
    std::fill(std::begin(config.settings), std::end(config.settings), -1);
    config.event = &event;
    if (INIL2_initialize_channel(&handle, bus.c_str()) != 0 || CANL2_initialize_fifo_mode(handle, &config) != 0)
        fail(canl2::lastErrorText());
    char signal = 0;
    if (::read(ready[0], &signal, 1) != 1)
        fail("the sender did not start");

    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    signal = 'g';
    if (::write(go[1], &signal, 1) != 1)
        fail("the sender did not take the start");
    std::uint64_t received = 0, gaps = 0;
    std::uint32_t expected = 0;
    int status = 0;
    bool senderEnded = false;
    auto lastFrame = start;
    auto lastReceived = start;
    ReceiveRecord record{};
    while (received + gaps < frames) {
        if (!platform::waitFor(event, kQuietMs).signaled()) {
            senderEnded = senderEnded || ::waitpid(sender, &status, WNOHANG) == sender;
            if (senderEnded)
                break; // frames lost at the very end leave no gap behind them
            if (Clock::now() - lastFrame > std::chrono::milliseconds(kGuardMs))
                fail("no frames for " + std::to_string(kGuardMs / 1000) + " s");
            continue;
        }
        lastFrame = Clock::now();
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
        lastReceived = Clock::now();
        if (result < 0)
            fail(std::string("CANL2_read_ac: ") + canl2::lastErrorText());
    }
    const double seconds = std::chrono::duration<double>(lastReceived - start).count();
    if (!senderEnded)
        ::waitpid(sender, &status, 0);
    INIL2_close_channel(handle);
    std::remove(configPath.c_str());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail("the sender failed");
    return {static_cast<double>(received) / seconds, frames - received};
}

std::string quoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

Side measurePeer(std::uint32_t frames)
{
    const std::string command = quoted(KELVANORE_PYTHON) + " " + quoted(PEER_SCRIPT) + " " + std::to_string(frames);
    std::FILE* peer = ::popen(command.c_str(), "r");
    if (!peer)
        fail(std::string("cannot start the peer: ") + std::strerror(errno));
    Side side;
    int found = 0;
    char line[256];
    while (std::fgets(line, sizeof line, peer)) {
        found += std::sscanf(line, "peer_frames_per_s: %lf", &side.framesPerS);
        found += std::sscanf(line, "peer_frames_lost: %llu", &side.lost);
    }
    if (::pclose(peer) != 0 || found != 2)
        fail("the peer failed: " + command);
    return side;
}

} // namespace

int main(int argc, char** argv)
{
    const auto count = [&](int index, unsigned long fallback) {
        return static_cast<std::uint32_t>(argc > index ? std::strtoul(argv[index], nullptr, 0) : fallback);
    };
    const std::uint32_t ourFrames = count(1, 2000000);
    const std::uint32_t peerFrames = count(2, 300000);
    if (ourFrames == 0 || peerFrames == 0)
        fail("usage: vbus_peer_bench [OUR_FRAMES [PEER_FRAMES]]");

    const Side ours = measureOurs(ourFrames);
    const Side peer = measurePeer(peerFrames);
    std::printf("ours_frames: %u\n", ourFrames);
    std::printf("ours_frames_per_s: %.0f\n", ours.framesPerS);
    std::printf("ours_frames_lost: %llu\n", ours.lost);
    std::printf("peer_frames: %u\n", peerFrames);
    std::printf("peer_frames_per_s: %.0f\n", peer.framesPerS);
    std::printf("peer_frames_lost: %llu\n", peer.lost);
    std::printf("ratio_to_peer: %.1f\n", ours.framesPerS / peer.framesPerS);
    return 0;
}
