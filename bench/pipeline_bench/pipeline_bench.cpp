// The Test Tool's acquisition path, end to end: a sender process puts sequence-numbered frames on
// a virtual bus; this process receives them through a CAN channel, the reader thread "SoftingCan",
// the batches and the local pipe, and the thread "ProcessCanData" hands them to ProcessPkt (with
// displays that show nothing). Two runs in one go:
//   1. as fast as the bus takes them: frames per second and the ratio to 9,009 frames/s (classical
//      CAN at 1 Mbit/s, 8-byte standard frames);
//   2. paced at 9,009 frames/s: latency from reception (the channel's time stamp) to ProcessPkt,
//      median and 99th percentile, and the CPU time this process spends per 1,000 frames.
// frames_lost counts the frames of both runs that were sent but never reached ProcessPkt.
//
//   pipeline_bench [frames at full speed (default 500000)] [seconds paced (default 3)]
//
// The channel's FIFO is the largest the driver allows, so a burst the reader has not drained yet
// waits there instead of being dropped.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "canl2/bus_node.h"
#include "canl2/channel_config.h"
#include "canl2/time_stamp.h"
#include "platform/event.h"
#include "test_tool/can/batch_registry.h"
#include "test_tool/can/can_acquisition.h"
#include "test_tool/can/softing_can.h"
#include "radar/target_store.h"

namespace {

constexpr double kBusLimitFramesPerSecond = 9009.0;
constexpr int kGuardSeconds = 60; // hang guard per run

int fail(const std::string& what)
{
    std::fprintf(stderr, "pipeline_bench: %s\n", what.c_str());
    return 1;
}

struct Command {
    char kind;             // 'F' full speed, 'P' paced, 'Q' quit
    std::uint32_t frames;
    std::uint32_t first;   // sequence number of the first frame
};

void sleepUntil(const timespec& when)
{
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, nullptr) == EINTR) {
    }
}

// The sending process: joins the bus, then runs each command it is given.
[[noreturn]] void runSender(const std::string& bus, int commandFd, int doneFd)
{
    std::string error;
    auto node = canl2::BusNode::openVirtual(bus, error);
    if (!node) {
        std::fprintf(stderr, "pipeline_bench sender: %s\n", error.c_str());
        std::_Exit(1);
    }
    char ready = 'r';
    if (::write(doneFd, &ready, 1) != 1)
        std::_Exit(1);
    Command command{};
    while (::read(commandFd, &command, sizeof command) == sizeof command && command.kind != 'Q') {
        canl2::Frame frame;
        frame.dlc = 8;
        timespec next{};
        ::clock_gettime(CLOCK_MONOTONIC, &next);
        const long periodNs = static_cast<long>(1e9 / kBusLimitFramesPerSecond);
        for (std::uint32_t i = 0; i < command.frames; ++i) {
            const std::uint32_t sequence = command.first + i;
            frame.id = 0x310 + (sequence % 8); // sensor 1: a cycle start and seven objects
            std::memcpy(frame.data.data(), &sequence, sizeof sequence);
            if (command.kind == 'P') {
                next.tv_nsec += periodNs;
                if (next.tv_nsec >= 1000000000L) {
                    next.tv_nsec -= 1000000000L;
                    ++next.tv_sec;
                }
                sleepUntil(next);
            }
            if (node->send(frame) != canl2::NodeStatus::Ok) {
                std::fprintf(stderr, "pipeline_bench sender: %s\n", node->errorText().c_str());
                std::_Exit(1);
            }
        }
        if (::write(doneFd, &ready, 1) != 1)
            std::_Exit(1);
    }
    node.reset();
    std::_Exit(0);
}

double cpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double percentile(std::vector<std::uint32_t> values, double fraction)
{
    if (values.empty())
        return 0;
    const std::size_t index = std::min(values.size() - 1, static_cast<std::size_t>(fraction * values.size()));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(index), values.end());
    return values[index];
}

// What the processing thread sees; written there, read here once a run has ended.
struct Arrivals {
    std::atomic<std::uint64_t> count{0};
    std::atomic<std::uint64_t> outOfOrder{0};
    std::uint32_t expected = 0;
    std::atomic<bool> measureLatency{false};
    std::vector<std::uint32_t> latenciesUs;
    std::atomic<std::uint64_t> target{0};
    platform::Event reached{platform::ResetMode::Automatic}; // set once count reaches target

    void take(const CanRecord* records, std::size_t n)
    {
        const std::uint32_t now = canl2::microsecondsNow();
        for (std::size_t i = 0; i < n; ++i) {
            std::uint32_t sequence;
            std::memcpy(&sequence, records[i].data, sizeof sequence);
            if (sequence != expected)
                outOfOrder.fetch_add(1, std::memory_order_relaxed);
            expected = sequence + 1;
            if (measureLatency.load(std::memory_order_relaxed))
                latenciesUs.push_back(now - records[i].timeStamp); // 32-bit microseconds, wrapping
        }
        const std::uint64_t total = count.fetch_add(n, std::memory_order_release) + n;
        if (n != 0 && total >= target.load(std::memory_order_relaxed))
            reached.set();
    }

    // Armed before the sender starts: a target still at the previous run's count would make the
    // processing thread signal `reached` on every batch, and that system call is the bench's own
    // work, not the pipeline's.
    void expect(std::uint64_t total) { target.store(total); }

    // Blocks (without polling, so as not to take the pipeline's processor) until total frames came.
    bool waitFor(std::uint64_t total)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kGuardSeconds);
        while (count.load(std::memory_order_acquire) < total) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            platform::waitFor(reached, 1000);
        }
        return true;
    }
};

} // namespace

int main(int argc, char** argv)
{
    const std::uint32_t fullSpeedFrames = argc > 1 ? static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 0)) : 500000;
    const double pacedSeconds = argc > 2 ? std::strtod(argv[2], nullptr) : 3.0;
    const auto pacedFrames = static_cast<std::uint32_t>(pacedSeconds * kBusLimitFramesPerSecond);
    if (fullSpeedFrames == 0 || pacedFrames == 0)
        return fail("usage: pipeline_bench [frames at full speed] [seconds paced]");

    const std::string tag = std::to_string(::getpid());
    const std::string bus = "pipeline-bench-" + tag;
    const std::string configPath = "/tmp/pipeline-bench-" + tag + ".conf";
    std::ofstream(configPath) << "virtual " << bus << " " << bus << " 0 0 1 fifo=" << canl2::kMaxFifoSize << "\n";
    ::setenv(canl2::kConfigVariable, configPath.c_str(), 1);

    // The sender is forked before this process starts any thread.
    int commands[2], done[2];
    if (::pipe(commands) != 0 || ::pipe(done) != 0)
        return fail(std::string("pipe: ") + std::strerror(errno));
    const pid_t sender = ::fork();
    if (sender < 0)
        return fail(std::string("fork: ") + std::strerror(errno));
    if (sender == 0)
        runSender(bus, commands[0], done[1]);
    auto run = [&](const Command& command) {
        char reply = 0;
        return ::write(commands[1], &command, sizeof command) == sizeof command && ::read(done[0], &reply, 1) == 1;
    };
    char ready = 0;
    if (::read(done[0], &ready, 1) != 1)
        return fail("the sender did not start");

    Arrivals arrivals;
    arrivals.latenciesUs.reserve(pacedFrames);
    std::atomic<int> isExit{0};
    CanAcquisition acquisition(nullptr, isExit);
    acquisition.setBatchTap([&](const CanRecord* records, std::size_t n) { arrivals.take(records, n); });
    if (acquisition.start() != 0)
        return fail("the reader or the processing object did not start");
    g_selectedSensor = 1;

    // 1. As fast as the bus takes them.
    arrivals.expect(fullSpeedFrames);
    const auto start = std::chrono::steady_clock::now();
    if (!run({'F', fullSpeedFrames, 0}))
        return fail("the sender failed");
    const bool fullSpeedArrived = arrivals.waitFor(fullSpeedFrames);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::uint64_t fullSpeedReceived = arrivals.count.load();

    // 2. Paced at the bus limit.
    arrivals.measureLatency = true;
    arrivals.expect(static_cast<std::uint64_t>(fullSpeedFrames) + pacedFrames);
    const double cpuBefore = cpuSeconds();
    if (!run({'P', pacedFrames, fullSpeedFrames}))
        return fail("the sender failed");
    const bool pacedArrived = arrivals.waitFor(static_cast<std::uint64_t>(fullSpeedFrames) + pacedFrames);
    const double cpuUsed = cpuSeconds() - cpuBefore;

    const Command quit{'Q', 0, 0};
    if (::write(commands[1], &quit, sizeof quit) != sizeof quit)
        ::kill(sender, SIGKILL);
    int status = 0;
    ::waitpid(sender, &status, 0);
    acquisition.stop();
    const std::uint64_t received = arrivals.count.load();
    const std::uint64_t outOfOrder = arrivals.outOfOrder.load();
    BatchRegistry::instance().releaseRetired();
    std::remove(configPath.c_str());
    if (!fullSpeedArrived || !pacedArrived)
        std::fprintf(stderr, "pipeline_bench: frames missing after %d s\n", kGuardSeconds);
    if (outOfOrder != 0)
        std::fprintf(stderr, "pipeline_bench: %llu frames out of order\n", static_cast<unsigned long long>(outOfOrder));

    const double perSecond = static_cast<double>(fullSpeedReceived) / seconds;
    const std::uint64_t sent = static_cast<std::uint64_t>(fullSpeedFrames) + pacedFrames;
    std::printf("frames_per_s: %.0f\n", perSecond);
    std::printf("ratio_to_bus_limit: %.1f\n", perSecond / kBusLimitFramesPerSecond);
    std::printf("p50_latency_us: %.0f\n", percentile(arrivals.latenciesUs, 0.50));
    std::printf("p99_latency_us: %.0f\n", percentile(arrivals.latenciesUs, 0.99));
    std::printf("cpu_ms_per_1000_frames: %.3f\n", cpuUsed * 1000.0 / pacedFrames * 1000.0);
    std::printf("frames_lost: %llu\n", static_cast<unsigned long long>(sent - std::min(sent, received)));
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
