// Receiving from a SocketCAN interface: our channel against can-utils' candump, side by side on
// the same traffic. Both listen at once while cangen sends FRAMES frames as fast as it can
// (cangen -g 0). Ours reads the way the tools do: a channel in FIFO mode, wait for its event,
// drain CANL2_read_ac. candump writes what it reads to a file, as it is used at the bench
// (candump -L > file), and ends once nothing came for a while (-T). Both sockets get the same
// receive queue (1 MiB asked, candump -r), so that the queues' size is not what is compared. Each side's rate is the
// frames it received over the time cangen sent; what a side did not receive it lost (its
// socket's queue was full when a frame came).
//
// usage: socketcan_peer_bench [INTERFACE [FRAMES]]   (default vcan0 and 200000)

#include "canl2/bus_node.h"
#include "canl2/canl2.h"
#include "canl2/channel_config.h"
#include "platform/event.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kTrafficId = 0x123; // what cangen sends
constexpr std::uint32_t kEndId = 0x7F1;     // sent after cangen ended: nothing follows it
constexpr int kGuardMs = 60000;             // only against hangs
// candump ends after this long without a frame: well beyond the start of cangen on a slow machine.
constexpr const char* kPeerQuietMs = "5000";

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "socketcan_peer_bench: %s\n", what.c_str());
    std::exit(1);
}

// Starts a program from the PATH with its standard output to a file.
pid_t start(const std::vector<std::string>& args, const std::string& outputPath)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv;
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int result = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0)
        fail("cannot start " + args[0] + ": " + std::strerror(result));
    return pid;
}

int waitForExit(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The sockets that receive every frame of the interface (the kernel's list of them).
std::size_t receiversOf(const std::string& interfaceName)
{
    std::ifstream list("/proc/net/can/rcvlist_all");
    std::size_t count = 0;
    std::string line;
    while (std::getline(list, line)) {
        std::istringstream fields(line);
        std::string device;
        count += fields >> device && device == interfaceName;
    }
    return count;
}

// Hang guard only: polls the kernel's list until another socket receives on the interface.
void waitForAnotherReceiver(const std::string& interfaceName, std::size_t before)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(kGuardMs);
    while (receiversOf(interfaceName) <= before) {
        if (Clock::now() > deadline)
            fail("candump did not open " + interfaceName + " (/proc/net/can/rcvlist_all)");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::size_t countOf(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// Our side: a channel in FIFO mode, drained on its event by a thread of its own until the end frame.
class OurReceiver {
public:
    explicit OurReceiver(const std::string& channelName)
    {
        FifoModeConfig config{};
        std::fill(std::begin(config.settings), std::end(config.settings), -1);
        config.event = &m_event;
        if (INIL2_initialize_channel(&m_handle, channelName.c_str()) != 0 ||
            CANL2_initialize_fifo_mode(m_handle, &config) != 0)
            fail(std::string("our channel: ") + canl2::lastErrorText());
        m_thread = std::thread([this] { receive(); });
    }
    ~OurReceiver() { INIL2_close_channel(m_handle); }
    // Waits for the end frame; the frames of the traffic received.
    std::uint64_t finish()
    {
        m_thread.join();
        if (!m_error.empty())
            fail(m_error);
        return m_received;
    }
    ChannelCounters counters() const
    {
        ChannelCounters counters{};
        CANL2_get_fifo_counters(m_handle, &counters);
        return counters;
    }

private:
    void receive()
    {
        ReceiveRecord record{};
        for (;;) {
            if (!platform::waitFor(m_event, kGuardMs).signaled()) {
                m_error = "our channel: no end frame after " + std::to_string(m_received) + " frames";
                return;
            }
            int result;
            while ((result = CANL2_read_ac(m_handle, &record)) > 0) {
                if (result != canl2::kStdData)
                    continue;
                if (record.identifier == kEndId)
                    return;
                if (record.identifier == kTrafficId)
                    ++m_received;
            }
            if (result < 0) {
                m_error = std::string("CANL2_read_ac: ") + canl2::lastErrorText();
                return;
            }
        }
    }

    CanHandle m_handle = -1;
    platform::Event m_event{platform::ResetMode::Automatic};
    std::thread m_thread;
    std::uint64_t m_received = 0;
    std::string m_error;
};

} // namespace

int main(int argc, char** argv)
{
    const std::string interfaceName = argc > 1 ? argv[1] : "vcan0";
    const unsigned long frames = argc > 2 ? std::strtoul(argv[2], nullptr, 0) : 200000;
    if (frames == 0)
        fail("usage: socketcan_peer_bench [INTERFACE [FRAMES]]");

    const char* tmp = std::getenv("TMPDIR");
    const std::string folder = tmp && *tmp ? tmp : "/tmp";
    const std::string stem = folder + "/socketcan-peer-bench-" + std::to_string(::getpid());
    const std::string configPath = stem + ".conf";
    const std::string peerLog = stem + ".candump";
    std::ofstream(configPath) << "socketcan bench-" << ::getpid() << " " << interfaceName << " 0 0 1\n";
    ::setenv(canl2::kConfigVariable, configPath.c_str(), 1);

    std::string error;
    auto node = canl2::BusNode::openSocketCan(interfaceName, error);
    if (!node)
        fail(error);
    OurReceiver ours("bench-" + std::to_string(::getpid()));
    const std::size_t receivers = receiversOf(interfaceName);
    const pid_t candump = start({"candump", "-L", "-r", "1048576", "-T", kPeerQuietMs, interfaceName}, peerLog);
    waitForAnotherReceiver(interfaceName, receivers);

    char id[16];
    std::snprintf(id, sizeof id, "%X", kTrafficId);
    const auto begin = Clock::now();
    const pid_t cangen = start({"cangen", "-g", "0", "-I", id, "-L", "8", "-D", "i", "-p", "1000", "-n",
                                std::to_string(frames), interfaceName},
                               "/dev/null");
    const int cangenStatus = waitForExit(cangen);
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    if (!WIFEXITED(cangenStatus) || WEXITSTATUS(cangenStatus) != 0)
        fail("cangen failed");

    canl2::Frame end;
    end.id = kEndId;
    if (node->send(end) != canl2::NodeStatus::Ok)
        fail(node->errorText());
    const std::uint64_t ourFrames = ours.finish();
    const ChannelCounters counters = ours.counters();
    const int candumpStatus = waitForExit(candump);
    if (!WIFEXITED(candumpStatus) || WEXITSTATUS(candumpStatus) != 0)
        fail("candump failed");
    const std::uint64_t peerFrames = countOf(readFile(peerLog), " " + interfaceName + " " + id + "#");
    std::remove(peerLog.c_str());
    std::remove(configPath.c_str());

    const double oursPerS = static_cast<double>(ourFrames) / seconds;
    const double peerPerS = static_cast<double>(peerFrames) / seconds;
    std::printf("frames_sent: %lu\n", frames);
    std::printf("sender_frames_per_s: %.0f\n", static_cast<double>(frames) / seconds);
    std::printf("ours_frames: %llu\n", static_cast<unsigned long long>(ourFrames));
    std::printf("ours_frames_lost: %llu (in the socket: %llu, in the FIFO: %llu)\n",
                static_cast<unsigned long long>(frames - ourFrames),
                static_cast<unsigned long long>(counters.lostOnBus), static_cast<unsigned long long>(counters.dropped));
    std::printf("ours_frames_per_s: %.0f\n", oursPerS);
    std::printf("peer_frames: %llu\n", static_cast<unsigned long long>(peerFrames));
    std::printf("peer_frames_lost: %llu\n", static_cast<unsigned long long>(frames - peerFrames));
    std::printf("peer_frames_per_s: %.0f\n", peerPerS);
    std::printf("ratio_to_peer: %.2f\n", peerPerS > 0 ? oursPerS / peerPerS : 0.0);
    return 0;
}
