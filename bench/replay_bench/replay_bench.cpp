// Replay and recording, each against the bus limit:
// 1. the replay driver at speed=max into a channel, read the way the tools do (wait for the event,
//    drain CANL2_read_ac): frames_per_s and ratio_to_bus_limit from the open (the log read) to the
//    last frame read, and the time the open took to read the log;
// 2. the Test Tool's reader with its recorder on a virtual-bus channel while another node sends
//    standard frames paced at the bus limit: recorded_frames against frames_sent.
//
//   replay_bench [replay_frames] [record_seconds]     (defaults 500000 and 3)
//
// 9009 frames/s is classical CAN at 1 Mbit/s (8-byte standard frames, worst-case stuffing).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

#include "canl2/bus_node.h"
#include "canl2/canl2.h"
#include "canl2/replay.h"
#include "platform/event.h"
#include "test_tool/can/frame_recorder.h"
#include "test_tool/can/softing_can.h"

namespace {

constexpr double kBusLimitFramesPerSecond = 9009.0;
using Clock = std::chrono::steady_clock;

struct Folder {
    std::string path;
    Folder()
    {
        char pattern[] = "/tmp/replay-bench-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~Folder() { std::filesystem::remove_all(path); }
};

bool writeConfig(const Folder& folder, const std::string& text)
{
    const std::string config = folder.path + "/channels.conf";
    std::ofstream(config) << text;
    return ::setenv("KELVANORE_CAN_CONFIG", config.c_str(), 1) == 0;
}

int measureReplay(const Folder& folder, std::uint32_t frames)
{
    {
        std::ofstream log(folder.path + "/bench.log");
        char line[96];
        for (std::uint32_t i = 0; i < frames; ++i) {
            std::snprintf(line, sizeof line, "(%u.%06u) can0 %03X#%08X8A2488\n", 1'700'000'000 + i / 10'000,
                          (i % 10'000) * 100, 0x310 + (i % 16), i);
            log << line;
        }
    }
    const std::string name = "replay-bench-" + std::to_string(::getpid());
    writeConfig(folder, "replay " + name + " bench.log 0 0 1 speed=max fifo=65536\n");

    platform::Event event(platform::ResetMode::Automatic);
    CanHandle handle = -1;
    const auto opening = Clock::now();
    if (INIL2_initialize_channel(&handle, name.c_str()) != 0) { // reads the whole log
        std::fprintf(stderr, "replay_bench: %s\n", canl2::lastErrorText());
        return 1;
    }
    const auto start = Clock::now();
    FifoModeConfig config{};
    std::fill(std::begin(config.settings), std::end(config.settings), -1);
    config.event = &event;
    CANL2_initialize_fifo_mode(handle, &config);
    std::uint64_t received = 0;
    ReceiveRecord record{};
    while (received < frames) {
        if (!platform::waitFor(event, 10000).signaled())
            break;
        while (CANL2_read_ac(handle, &record) > 0)
            ++received;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    INIL2_close_channel(handle);
    const double perSecond = static_cast<double>(received) / seconds;
    std::printf("replay_frames: %llu of %u\n", static_cast<unsigned long long>(received), frames);
    std::printf("log_read_s: %.2f\n", std::chrono::duration<double>(start - opening).count());
    std::printf("frames_per_s: %.0f\n", perSecond);
    std::printf("ratio_to_bus_limit: %.1f\n", perSecond / kBusLimitFramesPerSecond);
    return received == frames ? 0 : 1;
}

int measureRecording(const Folder& folder, double seconds)
{
    const std::string unique = std::to_string(::getpid());
    const std::string bus = "record-bench-" + unique;
    writeConfig(folder, "virtual record-bench-" + unique + " " + bus + " 0 0 1\n");
    std::string error;
    auto sender = canl2::BusNode::openVirtual(bus, error);
    if (!sender) {
        std::fprintf(stderr, "replay_bench: %s\n", error.c_str());
        return 1;
    }
    auto recorder = std::make_shared<FrameRecorder>();
    auto reader = std::make_unique<CSoftingCan>();
    reader->setRecorder(recorder);
    if (reader->Init() != 0 || !reader->threadRunning()) {
        std::fprintf(stderr, "replay_bench: the reader did not start: %s\n", canl2::lastErrorText());
        return 1;
    }
    const std::string path = folder.path + "/recording.log";
    if (!recorder->start(path, "bench", error)) {
        std::fprintf(stderr, "replay_bench: %s\n", error.c_str());
        return 1;
    }
    // Paced at the bus limit: each frame is due at the start plus its share of the time, in bursts of
    // a millisecond's frames, so a late wake-up is made up and nothing drifts.
    const auto frames = static_cast<std::uint64_t>(seconds * kBusLimitFramesPerSecond);
    const auto start = Clock::now();
    canl2::Frame frame;
    frame.dlc = 8;
    for (std::uint64_t i = 0; i < frames; ++i) {
        const auto due = start + std::chrono::microseconds(static_cast<std::int64_t>(i * 1e6 / kBusLimitFramesPerSecond));
        if (i % 9 == 0)
            std::this_thread::sleep_until(due);
        frame.id = 0x310 + static_cast<std::uint32_t>(i % 16);
        for (int b = 0; b < 8; ++b)
            frame.data[b] = static_cast<std::uint8_t>(i >> (8 * (b % 4)));
        if (sender->send(frame) != canl2::NodeStatus::Ok) {
            std::fprintf(stderr, "replay_bench: send: %s\n", sender->errorText().c_str());
            return 1;
        }
    }
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (recorder->counters().written + recorder->counters().dropped < frames && !recorder->counters().failed &&
           Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10)); // a bench's wait for its figures
    recorder->stop();
    reader.reset();
    const RecorderCounters counters = recorder->counters();
    std::printf("frames_sent: %llu\n", static_cast<unsigned long long>(frames));
    std::printf("recorded_frames: %llu\n", static_cast<unsigned long long>(counters.written));
    std::printf("recorded_dropped: %llu\n", static_cast<unsigned long long>(counters.dropped));
    std::printf("recording_loses_nothing: %s\n", counters.written == frames ? "yes" : "no");
    return counters.written == frames ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    const auto frames = argc > 1 ? static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 0)) : 500'000u;
    const double seconds = argc > 2 ? std::strtod(argv[2], nullptr) : 3.0;
    if (frames == 0 || !(seconds > 0)) {
        std::fprintf(stderr, "usage: replay_bench [replay_frames] [record_seconds]\n");
        return 2;
    }
    const Folder folder;
    const int replay = measureReplay(folder, frames);
    const int recording = measureRecording(folder, seconds);
    return replay != 0 || recording != 0 ? 1 : 0;
}
