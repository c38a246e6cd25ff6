// Replay and recording, each against the bus limit:
// 1. a log of `log_seconds` at the bus limit (made in a temporary folder, removed after) replayed
//    by the replay driver at speed=max into a channel, read the way the tools do (wait for the event,
//    drain CANL2_read_ac): the time from the open to the first frame, frames_per_s and
//    ratio_to_bus_limit from the open to the last frame read, the peak resident memory, then seeks
//    anywhere once the log is indexed (by time, and to a sensor's cycle start as the Test Tool does);
// 2. the Test Tool's reader with its recorder on a virtual-bus channel while another node sends
//    standard frames paced at the bus limit: recorded_frames against frames_sent.
//
//   replay_bench [log_seconds] [record_seconds]     (defaults 3600 and 3)
//
// 9009 frames/s is classical CAN at 1 Mbit/s (8-byte standard frames, worst-case stuffing).

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>

#include "bus_limit_log.h"
#include "canl2/bus_node.h"
#include "canl2/canl2.h"
#include "canl2/replay.h"
#include "platform/event.h"
#include "test_tool/can/frame_recorder.h"
#include "test_tool/can/softing_can.h"

namespace {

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

double percentile(std::vector<double> values, double share)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(share * static_cast<double>(values.size())))];
}

double msSince(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

int measureReplay(const Folder& folder, double logSeconds)
{
    const auto frames = static_cast<std::uint64_t>(logSeconds * kBusLimitFramesPerSecond);
    const std::string log = folder.path + "/bench.log";
    const auto writing = Clock::now();
    if (!writeBusLimitLog(log, frames)) {
        std::fprintf(stderr, "replay_bench: %s: %s\n", log.c_str(), std::strerror(errno));
        return 1;
    }
    std::printf("log: %llu frames, %.0f s at the bus limit, %.0f MB (written in %.1f s)\n",
                static_cast<unsigned long long>(frames), logSeconds,
                static_cast<double>(std::filesystem::file_size(log)) / 1e6, msSince(writing) / 1000);
    const double residentBefore = residentMiB();
    const std::string name = "replay-bench-" + std::to_string(::getpid());
    writeConfig(folder, "replay " + name + " bench.log 0 0 1 speed=max fifo=65536\n");

    platform::Event event(platform::ResetMode::Automatic);
    CanHandle handle = -1;
    const auto opening = Clock::now();
    if (INIL2_initialize_channel(&handle, name.c_str()) != 0) {
        std::fprintf(stderr, "replay_bench: %s\n", canl2::lastErrorText());
        return 1;
    }
    const double openMs = msSince(opening);
    FifoModeConfig config{};
    std::fill(std::begin(config.settings), std::end(config.settings), -1);
    config.event = &event;
    CANL2_initialize_fifo_mode(handle, &config);
    std::uint64_t received = 0;
    ReceiveRecord record{};
    double firstFrameS = 0;
    while (received < frames) {
        if (!platform::waitFor(event, 10000).signaled())
            break;
        while (CANL2_read_ac(handle, &record) > 0) {
            if (received++ == 0)
                firstFrameS = msSince(opening) / 1000;
        }
    }
    const double seconds = msSince(opening) / 1000;
    const double playingResident = peakResidentMiB();
    const auto player = canl2::findReplay(name);
    INIL2_close_channel(handle);
#ifdef REPLAY_BENCH_STREAMING
    player->index().waitUntilComplete();
#endif
    const double indexedS = msSince(opening) / 1000;

    // Seeks as the Test Tool makes them: anywhere by time, and to the cycle start of a sensor before
    // a time (found in the index, then read to).
    std::vector<double> seekMs, cycleSeekMs;
    std::uint64_t state = 12345;
    const std::int64_t duration = player->status().duration;
    for (int i = 0; i < 200; ++i) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        const auto at = static_cast<std::int64_t>((state >> 11) % static_cast<std::uint64_t>(duration + 1));
        auto start = Clock::now();
        player->seek(at);
        seekMs.push_back(msSince(start));
        start = Clock::now();
        if (const auto cycleStart = player->lastOfIdAtOrBefore(0x310 + 16 * (i % 9), at))
            player->seekToFrame(*cycleStart);
        cycleSeekMs.push_back(msSince(start));
    }
    canl2::forgetReplay(name);

    const double perSecond = static_cast<double>(received) / seconds;
    std::printf("replay_frames: %llu of %llu\n", static_cast<unsigned long long>(received),
                static_cast<unsigned long long>(frames));
    std::printf("open_s: %.3f\n", openMs / 1000);
    std::printf("open_to_first_frame_s: %.3f\n", firstFrameS);
    std::printf("frames_per_s: %.0f\n", perSecond);
    std::printf("ratio_to_bus_limit: %.1f\n", perSecond / kBusLimitFramesPerSecond);
    std::printf("open_to_index_complete_s: %.2f\n", indexedS);
    std::printf("resident_mib: %.1f (peak while playing, of which %.1f before the open)\n", playingResident, residentBefore);
    std::printf("seek_ms_p50: %.2f\nseek_ms_p99: %.2f\n", percentile(seekMs, 0.5), percentile(seekMs, 0.99));
    std::printf("cycle_seek_ms_p50: %.2f\ncycle_seek_ms_p99: %.2f\n", percentile(cycleSeekMs, 0.5),
                percentile(cycleSeekMs, 0.99));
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
    const double logSeconds = argc > 1 ? std::strtod(argv[1], nullptr) : 3600.0;
    const double seconds = argc > 2 ? std::strtod(argv[2], nullptr) : 3.0;
    if (!(logSeconds > 0) || !(seconds > 0)) {
        std::fprintf(stderr, "usage: replay_bench [log_seconds] [record_seconds]\n");
        return 2;
    }
    const Folder folder;
    const int replay = measureReplay(folder, logSeconds);
    const int recording = measureRecording(folder, seconds);
    return replay != 0 || recording != 0 ? 1 : 0;
}
