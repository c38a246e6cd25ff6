// seek_bench: how long a seek in a replay takes in the Test Tool, from the slider's release to the
// new position's cycle copied by the radar view and the CAN side drained, for both ways of seeking
// (drain the CAN side; rebuild it), alternated in one run on the same generated log.
//
// Usage: seek_bench [SEEKS] [LARGE_MIB]   (default 40 of each; no large log)
// Prints: seek_drain_ms_p50, seek_drain_ms_p99, seek_rebuild_ms_p50, seek_rebuild_ms_p99,
//         ratio_rebuild_to_drain_p50, and the seeks that had to rebuild although asked to drain.
// With LARGE_MIB, File > "Open Recording…" of a generated log of that size (the drive repeated):
//         open_recording_ui_ms (how long the user-interface thread is held by the open) and
//         open_to_first_cycle_ms (until the radar view has the first cycle).

#include <QApplication>
#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/message_box.h"
#include "protocol/object_message.h"
#include "radar/target_store.h"
#include "test_tool/app/corvane_200_app.h"
#include "test_tool/app/main_frame.h"
#include "test_tool/views/child_view.h"

namespace fs = std::filesystem;

namespace {

constexpr int kSensors = 9;
constexpr int kObjects = 8;
constexpr int kCycles = 1200;              // 60 s at 20 Hz
constexpr std::int64_t kPeriodUs = 50'000;

// Nine sensors of eight objects at 20 Hz, as a candump -l log; `repeats` times the drive, end to end.
void writeLog(const fs::path& path, int repeats = 1)
{
    std::ofstream out(path);
    char line[96];
    for (int cycle = 0; cycle < kCycles * repeats; ++cycle) {
        for (int sensor = 1; sensor <= kSensors; ++sensor) {
            const std::int64_t start = cycle * kPeriodUs + sensor * 3'000;
            for (int k = 0; k < kObjects; ++k) {
                ObjectReport object;
                object.x = 5 + k;
                object.radius = 5 + k;
                object.objectIndex = k;
                const Payload payload = encodeObject(object);
                const std::int64_t micros = start + k * 200;
                int n = std::snprintf(line, sizeof line, "(%lld.%06lld) can0 %03X#", 1'700'000'000LL + micros / 1'000'000,
                                      static_cast<long long>(micros % 1'000'000), 0x300 + 16 * sensor + k);
                for (const std::uint8_t byte : payload)
                    n += std::snprintf(line + n, sizeof line - n, "%02X", byte);
                out << line << '\n';
            }
        }
    }
}

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

// Processes events until `condition` holds; false after 10 s (a hang).
template <typename Condition>
bool pumpUntil(Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const int seeks = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
    const int largeMib = argc > 2 ? std::max(0, std::atoi(argv[2])) : 0;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qtApp(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    char pattern[] = "/tmp/seek-bench-XXXXXX";
    if (!::mkdtemp(pattern))
        return 1;
    const fs::path directory = pattern;
    fs::create_directory(directory / "log");
    fs::current_path(directory);
    const std::string bus = "seek-bench-" + std::to_string(::getpid());
    std::ofstream(directory / "can.conf") << "virtual " << bus << " " << bus << " 0 0 1\n";
    ::setenv("KELVANORE_CAN_CONFIG", (directory / "can.conf").c_str(), 1);
    ::setenv("KELVANORE_TERMINAL", "none", 1);
    ::setenv("KELVANORE_CRASH_DIR", (directory / "crash").c_str(), 1);
    platform::setMessageBoxHandler([](const std::string& caption, const std::string& text) {
        std::fprintf(stderr, "message box: %s: %s\n", caption.c_str(), text.c_str());
    });
    writeLog(directory / "drive.log");

    int status = 0;
    {
        Ccorvane_200App app;
        if (!app.InitInstance() || !app.replay().openRecording("drive.log")) {
            std::fprintf(stderr, "seek_bench: the replay did not start\n");
            return 1;
        }
        ReplaySession& replay = app.replay();
        CChildView& view = *app.mainFrame()->view();
        CanAcquisition& acquisition = app.acquisition();
        if (!pumpUntil([] { return SensorTable::instance().isPresent(1); })) {
            std::fprintf(stderr, "seek_bench: sensor 1 never heard\n");
            return 1;
        }
        selectSensor(1);
        replay.playPause(); // paused: each seek then steps to show its cycle
        std::mt19937 random(7);
        std::vector<double> drainMs, rebuildMs;
        for (int i = 0; i < 2 * seeks && status == 0; ++i) {
            const bool rebuild = i % 2 == 1;
            replay.setSeeksRebuild(rebuild);
            const std::int64_t target = static_cast<std::int64_t>(random() % (kCycles - 2)) * kPeriodUs + 10'000;
            const auto start = std::chrono::steady_clock::now();
            replay.seek(target);
            if (!pumpUntil([&] { return !view.frameCopy(1).targets.empty() && acquisition.drained(); })) {
                std::fprintf(stderr, "seek_bench: the cycle after a seek was never shown\n");
                status = 1;
            }
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            (rebuild ? rebuildMs : drainMs).push_back(ms);
        }
        const double drain50 = percentile(drainMs, 0.5);
        const double rebuild50 = percentile(rebuildMs, 0.5);
        std::printf("seeks_each: %d\n", seeks);
        std::printf("seek_drain_ms_p50: %.2f\n", drain50);
        std::printf("seek_drain_ms_p99: %.2f\n", percentile(drainMs, 0.99));
        std::printf("seek_rebuild_ms_p50: %.2f\n", rebuild50);
        std::printf("seek_rebuild_ms_p99: %.2f\n", percentile(rebuildMs, 0.99));
        std::printf("ratio_rebuild_to_drain_p50: %.1f\n", drain50 > 0 ? rebuild50 / drain50 : 0);
        std::printf("drains_that_rebuilt: %d\n", replay.rebuiltSeeks() - seeks);

        if (largeMib > 0 && status == 0) {
            // One drive is about 4.5 MiB of log.
            const int repeats = std::max(1, static_cast<int>(largeMib / 4.5));
            writeLog(directory / "long.log", repeats);
            const double mib = static_cast<double>(fs::file_size(directory / "long.log")) / (1 << 20);
            const auto start = std::chrono::steady_clock::now();
            const bool opened = replay.openRecording("long.log");
            const auto returned = std::chrono::steady_clock::now();
            selectSensor(1);
            if (!opened || !pumpUntil([&] { return !view.frameCopy(1).targets.empty(); })) {
                std::fprintf(stderr, "seek_bench: the long log's first cycle was never shown\n");
                status = 1;
            }
            const auto shown = std::chrono::steady_clock::now();
            std::printf("large_log_mib: %.0f\n", mib);
            std::printf("open_recording_ui_ms: %.1f\n", std::chrono::duration<double, std::milli>(returned - start).count());
            std::printf("open_to_first_cycle_ms: %.1f\n", std::chrono::duration<double, std::milli>(shown - start).count());
        }
        app.mainFrame()->close();
    }
    fs::current_path("/");
    fs::remove_all(directory);
    return status;
}
