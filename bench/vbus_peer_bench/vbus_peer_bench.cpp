// Receiving through our virtual bus against python-can's virtual bus, side by side in one run.
// Ours: a child process sends sequence-numbered frames as fast as the bus takes them; this process
// reads them through a channel the way the tools do (wait for the event, drain CANL2_read_ac).
// The peer: python-can's virtual bus with a sender thread and recv() (peer_receive.py), on the
// same frames. Each side counts the frames it received and the ones it lost.
//
// usage: vbus_peer_bench [OUR_FRAMES [PEER_FRAMES]]   (default 2000000 and 300000: the peer is
// slower, and a rate needs no equal count)

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vbus_receive.h"

namespace {

struct Side {
    double framesPerS = 0;
    unsigned long long lost = 0;
};

void fail(const std::string& what)
{
    std::fprintf(stderr, "vbus_peer_bench: %s\n", what.c_str());
    std::exit(1);
}

Side measureOurs(std::uint32_t frames)
{
    const VirtualBusReceive run = measureVirtualBusReceive("vbus-peer-bench", frames);
    if (!run.ok)
        fail(run.error);
    return {run.framesPerSecond(), frames - run.received};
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
