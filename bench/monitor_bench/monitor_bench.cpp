// The Configuration Tool's traffic monitor at full speed: kelvanore-config-tool runs as its own
// process on a virtual bus channel with the monitor on ('r'), its standard output going to a file;
// a bus node of this process sends standard data frames as fast as the bus takes them. Measured:
// lines per second reaching the file, their ratio to the bus limit, and whether every frame sent
// was printed (the lines in the file are counted).
//
// usage: monitor_bench [FRAMES]   (default 200000)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "canl2/bus_node.h"
#include "canl2/channel_config.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kBusLimitFramesPerS = 9009.0; // 8-byte standard frames at 1 Mbit/s
constexpr std::uint32_t kMeasuredId = 0x310;
constexpr std::uint32_t kProbeId = 0x7FE;      // tells that the monitor is on; not counted
constexpr int kQuietMs = 1000;                 // no new line for this long after the last send: done
constexpr int kGuardS = 60;                    // hang guard for every wait

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "monitor_bench: %s\n", what.c_str());
    std::exit(1);
}

// Counts the monitor's lines in the output file as it grows.
class OutputFile {
public:
    explicit OutputFile(const std::string& path) : m_in(path, std::ios::binary) {}

    // Reads what was added; returns true when anything was.
    bool poll()
    {
        char chunk[1 << 16];
        bool grew = false;
        m_in.clear();
        while (m_in.read(chunk, sizeof chunk) || m_in.gcount() > 0) {
            grew = true;
            const std::streamsize got = m_in.gcount();
            for (std::streamsize i = 0; i < got; ++i) {
                if (chunk[i] != '\n') {
                    m_line += chunk[i];
                    continue;
                }
                take(m_line);
                m_line.clear();
            }
            if (got < static_cast<std::streamsize>(sizeof chunk))
                break;
        }
        return grew;
    }

    std::uint64_t measuredLines = 0;
    std::uint64_t probeLines = 0;
    bool helpShown = false;

private:
    void take(const std::string& line)
    {
        if (line.rfind("RCV STD CAN1 Id", 0) == 0) {
            const unsigned long id = std::strtoul(line.c_str() + 15, nullptr, 16);
            if (id == kMeasuredId)
                ++measuredLines;
            else if (id == kProbeId)
                ++probeLines;
        } else if (line.find("h: help menu q: quit") != std::string::npos) {
            helpShown = true;
        }
    }

    std::ifstream m_in;
    std::string m_line;
};

template <typename Condition>
void waitUntil(OutputFile& output, Condition condition, const char* what)
{
    const auto deadline = Clock::now() + std::chrono::seconds(kGuardS);
    while (!condition()) {
        if (Clock::now() > deadline)
            fail(std::string("gave up waiting for ") + what);
        if (!output.poll())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

pid_t startTool(const std::string& outputPath, int keysFd)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, keysFd, STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>(CONFIG_TOOL), nullptr};
    pid_t pid = -1;
    const int error = posix_spawn(&pid, CONFIG_TOOL, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        fail(std::string("cannot start ") + CONFIG_TOOL + ": " + std::strerror(error));
    return pid;
}

void sendKey(int keysFd, char key)
{
    if (::write(keysFd, &key, 1) != 1)
        fail("cannot send a key to the tool");
}

void send(canl2::BusNode& node, std::uint32_t id, std::uint32_t sequence)
{
    canl2::Frame frame;
    frame.id = id;
    frame.dlc = 8;
    std::memcpy(frame.data.data(), &sequence, sizeof sequence);
    if (node.send(frame) != canl2::NodeStatus::Ok)
        fail("send: " + node.errorText());
}

} // namespace

int main(int argc, char** argv)
{
    const std::uint32_t frames = argc > 1 ? static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 0)) : 200000;
    if (frames == 0)
        fail("usage: monitor_bench [FRAMES]");

    const std::string tag = std::to_string(::getpid());
    const std::string bus = "monitor-bench-" + tag;
    const std::string configPath = "/tmp/monitor-bench-" + tag + ".conf";
    const std::string outputPath = "/tmp/monitor-bench-" + tag + ".out";
    std::ofstream(configPath) << "virtual " << bus << " " << bus << " 0 0 1\n";
    ::setenv(canl2::kConfigVariable, configPath.c_str(), 1);

    std::string error;
    auto node = canl2::BusNode::openVirtual(bus, error);
    if (!node)
        fail(error);

    int keys[2];
    if (::pipe(keys) != 0)
        fail(std::string("pipe: ") + std::strerror(errno));
    const pid_t tool = startTool(outputPath, keys[0]);
    ::close(keys[0]);
    OutputFile output(outputPath);

    sendKey(keys[1], '\n'); // one channel: "Type <return> to proceed!"
    waitUntil(output, [&] { return output.helpShown; }, "the tool's menu");
    sendKey(keys[1], 'r');
    // The key is taken by another thread: probe until the monitor prints.
    std::uint32_t probes = 0;
    waitUntil(output, [&] {
        if (output.probeLines == 0)
            send(*node, kProbeId, probes++);
        return output.probeLines > 0;
    }, "the monitor to switch on");

    const auto start = Clock::now();
    for (std::uint32_t sequence = 0; sequence < frames; ++sequence)
        send(*node, kMeasuredId, sequence);
    const auto sent = Clock::now();

    auto lastLine = sent;
    while (output.measuredLines < frames) {
        if (output.poll()) {
            lastLine = Clock::now();
            continue;
        }
        if (Clock::now() - lastLine > std::chrono::milliseconds(kQuietMs))
            break; // frames that were lost never come
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const double seconds = std::chrono::duration<double>(lastLine - start).count();

    sendKey(keys[1], 'q');
    ::close(keys[1]);
    int status = 0;
    ::waitpid(tool, &status, 0);
    output.poll();
    std::remove(configPath.c_str());
    std::remove(outputPath.c_str());

    const double linesPerS = static_cast<double>(output.measuredLines) / seconds;
    std::printf("frames_sent: %u\n", frames);
    std::printf("lines_printed: %llu\n", static_cast<unsigned long long>(output.measuredLines));
    std::printf("send_seconds: %.2f\n", std::chrono::duration<double>(sent - start).count());
    std::printf("lines_per_s: %.0f\n", linesPerS);
    std::printf("ratio_to_bus_limit: %.1f\n", linesPerS / kBusLimitFramesPerS);
    std::printf("every_frame_printed: %s\n", output.measuredLines == frames ? "yes" : "no");
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail("the tool ended with status " + std::to_string(status));
    return output.measuredLines == frames ? 0 : 1;
}
