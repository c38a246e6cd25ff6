// The whole Test Tool in this process with its windows live (offscreen), fed by the sensor
// simulator on a private virtual bus. Measured: the rate at which cycles reach the displays and
// their share of the cycles the simulator sent, the CPU the Test Tool spends per second of traffic,
// the latency from the channel's time stamp to ProcessPkt (p50, p99), frames counted at every stage
// (simulator, channel FIFO, reader, processing) and lost in all, resident memory over the run, and
// how long the stops take.
//
// usage: gui_pipeline_bench [--seconds N] [--period MS] [--warm-up N] [--real-bus] [--health] [--history]
//   [--trails] [--array]
//   --health, --history: View > "Sensor Health" and View > "Object History" open for the whole run;
//   --trails: the radar view's trails on. Without them those windows are closed, as by default.
//   --array: the simulator runs as an array of nine sensors in a ring (one world, overlapping fields)
//   and the Test Tool reads the same mounting file; half the measured time is first spent with
//   View > "Array" closed, then the view is opened (with its mounting check), given 10 s to fill its
//   window of pairs, and the whole measured time runs with it open: array_view_added_cpu_s_per_s is
//   the difference.
//   --real-bus: the Test Tool's channel has the "nowait" option, so it never holds the simulator
//   back, as a real bus does not wait; a Test Tool that falls behind loses frames at its FIFO, and
//   frames_lost says how many.
//   default: 20 s of 9 sensors x 8 objects every 50 ms (20 Hz), warm-up 5 s.
//   scripts/soak runs it for 600 s with --period 8: 9 x 8 frames every 8 ms, 9000 frames/s, the
//   limit of a 1 Mbit/s bus.

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "canl2/canl2.h"
#include "canl2/time_stamp.h"
#include "platform/message_box.h"
#include "test_tool/app/corvane_200_app.h"
#include "test_tool/app/command_ids.h"
#include "test_tool/app/array_commands.h"
#include "test_tool/app/main_frame.h"
#include "test_tool/views/array_view.h"
#include "test_tool/can/can_data.h"
#include "test_tool/can/softing_can.h"
#include "radar/decoder.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kSensors = 9;
constexpr int kObjects = 8;
constexpr int kDrainGuardMs = 20000; // hang guard: the pipeline empties after the simulator stops

struct Options {
    double seconds = 20;
    int periodMs = 50;
    double warmUpSeconds = 5;
    bool realBus = false; // the Test Tool's channel holds nobody back ("nowait"): loss shows, counted
    bool health = false;  // the Sensor Health window open
    bool history = false; // the Object History window open
    bool trails = false;  // the radar view's trails on
    bool array = false;   // the simulator as a ring of nine, View > "Array" open (after a closed half)
};

Options parseOptions(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; i += 2) {
        const std::string name = argv[i];
        bool* flag = name == "--real-bus" ? &options.realBus
                     : name == "--health"  ? &options.health
                     : name == "--history" ? &options.history
                     : name == "--trails"  ? &options.trails
                     : name == "--array"   ? &options.array
                                           : nullptr;
        if (flag != nullptr) {
            *flag = true;
            --i; // a flag without a value
            continue;
        }
        const double value = i + 1 < argc ? std::atof(argv[i + 1]) : 0;
        if (name == "--seconds")
            options.seconds = value;
        else if (name == "--period")
            options.periodMs = static_cast<int>(value);
        else if (name == "--warm-up" && i + 1 < argc)
            options.warmUpSeconds = value;
        else {
            std::fprintf(stderr, "usage: gui_pipeline_bench [--seconds N] [--period MS] [--warm-up N] [--real-bus] "
                                 "[--health] [--history] [--trails] [--array]\n");
            std::exit(2);
        }
    }
    return options;
}

double cpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU seconds of each of this process's threads by name (threads of one name added up), from
// /proc/self/task: where the Test Tool's time goes.
std::map<std::string, double> cpuSecondsByThread()
{
    std::map<std::string, double> byName;
    const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream statFile(task.path() / "stat");
        std::string stat;
        std::getline(statFile, stat);
        const auto open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        std::istringstream rest(stat.substr(close + 2));
        std::string field;
        unsigned long long utime = 0, stime = 0;
        for (int i = 3; i <= 13 && rest >> field; ++i) {
        }
        rest >> utime >> stime; // fields 14 and 15
        byName[stat.substr(open + 1, close - open - 1)] += static_cast<double>(utime + stime) / tick;
    }
    return byName;
}

double residentMiB()
{
    long pages = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Runs the event loop for about `ms`, sleeping while it has nothing to do: a loop that spun would
// count its own CPU time as the Test Tool's.
void turnEventLoop(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

class Simulator {
public:
    Simulator(const std::string& bus, int periodMs, bool realBus, const std::string& outputPath,
              const std::string& arrayFile = {})
    {
        std::vector<std::string> args = {KELVANORE_RADAR_SIM, "--bus", bus, "--sensors", "1,2,3,4,5,6,7,8,9",
                                         "--objects", std::to_string(kObjects), "--period",
                                         std::to_string(periodMs), "--seed", "1"};
        if (realBus)
            args.push_back("--real-bus"); // nobody on the bus holds it back
        if (!arrayFile.empty()) {
            args.push_back("--array");
            args.push_back(arrayFile);
        }
        std::vector<char*> argv;
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Simulator()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    bool started() const { return m_pid > 0; }
    // SIGTERM and wait; the seconds it took, or -1 when it did not end cleanly.
    double stop()
    {
        const auto start = Clock::now();
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? secondsSince(start) : -1;
    }

private:
    pid_t m_pid = -1;
};

struct Sent {
    unsigned long long frames = 0;
    unsigned long long cycles = 0;
};

// "kelvanore-radar-sim: N frames sent in S s (C cycles)", the simulator's last words.
Sent sentBySimulator(const std::string& outputPath)
{
    std::ifstream in(outputPath);
    Sent sent;
    for (std::string line; std::getline(in, line);) {
        double seconds = 0;
        std::sscanf(line.c_str(), "kelvanore-radar-sim: %llu frames sent in %lf s (%llu cycles)", &sent.frames,
                    &seconds, &sent.cycles);
    }
    return sent;
}

struct Stages {
    ChannelCounters fifo{};
    ReaderCounters reader{};
    ProcessingCounters processing{};
    std::uint64_t cyclesToDisplays = 0;
};

Stages readStages(Ccorvane_200App& app)
{
    Stages stages;
    CANL2_get_fifo_counters(app.can()->channelHandle(), &stages.fifo);
    stages.reader = app.can()->counters();
    stages.processing = app.data()->counters();
    stages.cyclesToDisplays = app.acquisition().stats().cyclesShown();
    return stages;
}

// Latency of every record from the channel's time stamp to the moment its batch reaches
// ProcessPkt, taken on the processing thread while `measuring` is set. Counted in a histogram made
// whole at the start (1 µs steps below 65.536 ms, 1 ms steps above, up to 65.5 s), so a long run's
// resident memory does not grow with it.
struct Latencies {
    static constexpr std::size_t kFineBuckets = 65536; // 1 µs each
    static constexpr std::size_t kCoarseBuckets = 65536; // 1 ms each

    std::atomic<bool> measuring{false};
    std::vector<std::uint64_t> fine = std::vector<std::uint64_t>(kFineBuckets);
    std::vector<std::uint64_t> coarse = std::vector<std::uint64_t>(kCoarseBuckets);
    std::uint64_t count = 0;

    void take(const CanRecord* records, std::size_t n)
    {
        if (!measuring.load(std::memory_order_relaxed))
            return;
        const std::uint32_t now = canl2::microsecondsNow();
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint32_t us = now - records[i].timeStamp; // 32-bit microseconds, wrapping
            if (us < kFineBuckets)
                ++fine[us];
            else
                ++coarse[std::min<std::size_t>(us / 1000, kCoarseBuckets - 1)];
            ++count;
        }
    }

    // Microseconds below which `fraction` of the records came; -1 without records.
    double percentile(double fraction) const
    {
        if (count == 0)
            return -1;
        const auto wanted = static_cast<std::uint64_t>(fraction * static_cast<double>(count));
        std::uint64_t seen = 0;
        for (std::size_t us = 0; us < kFineBuckets; ++us)
            if ((seen += fine[us]) > wanted)
                return static_cast<double>(us);
        for (std::size_t ms = 0; ms < kCoarseBuckets; ++ms)
            if ((seen += coarse[ms]) > wanted)
                return static_cast<double>(ms * 1000);
        return static_cast<double>(kCoarseBuckets * 1000);
    }
};

} // namespace

int main(int argc, char** argv)
{
    const Options options = parseOptions(argc, argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qtApp(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    // The Test Tool's working directory: its log folder, its channel, no terminal, no crash folder here.
    char pattern[] = "/tmp/gui-pipeline-bench-XXXXXX";
    if (!::mkdtemp(pattern))
        return 1;
    const fs::path directory = pattern;
    fs::create_directory(directory / "log");
    fs::current_path(directory);
    const std::string bus = "gui-bench-" + std::to_string(::getpid());
    // Channel names are held per machine: a name of its own lets two benches run side by side.
    std::ofstream(directory / "can.conf") << "virtual " << bus << " " << bus << " 0 0 1" << (options.realBus ? " nowait" : "")
                                          << "\n";
    ::setenv("KELVANORE_CAN_CONFIG", (directory / "can.conf").c_str(), 1);
    ::setenv("KELVANORE_TERMINAL", "none", 1);
    ::setenv("KELVANORE_CRASH_DIR", (directory / "crash").c_str(), 1);
    // Nine sensors in a ring of 1.5 m, 40° apart, each field overlapping its neighbours'.
    const fs::path ring = directory / "array.conf";
    if (options.array) {
        std::ofstream out(ring);
        for (int sid = 1; sid <= kSensors; ++sid) {
            const double yaw = (sid - 1) * 40.0 - 160.0;
            out << sid << " " << 1.5 * std::cos(yaw * M_PI / 180) << " " << 1.5 * std::sin(yaw * M_PI / 180) << " " << yaw
                << " ring-" << sid << "\n";
        }
        ::setenv("KELVANORE_ARRAY", ring.c_str(), 1);
    }
    int boxes = 0;
    platform::setMessageBoxHandler([&boxes](const std::string& caption, const std::string& text) {
        ++boxes;
        std::fprintf(stderr, "message box: %s: %s\n", caption.c_str(), text.c_str());
    });

    Ccorvane_200App app;
    Latencies latencies;
    app.acquisition().setBatchTap([&latencies](const CanRecord* records, std::size_t count) { latencies.take(records, count); });
    if (!app.InitInstance()) {
        std::fprintf(stderr, "gui_pipeline_bench: the Test Tool did not start\n");
        return 1;
    }

    const std::string simulatorOutput = (directory / "simulator.out").string();
    int exitCode = 0;
    QTimer::singleShot(0, app.mainFrame(), [&] {
        // The View menu's windows and trails, as the operator would open them.
        if (options.health)
            app.mainFrame()->OnCmdMsg(ID_VIEW_SENSOR_HEALTH, nullptr);
        if (options.history)
            app.mainFrame()->OnCmdMsg(ID_VIEW_OBJECT_HISTORY, nullptr);
        if (options.trails)
            app.mainFrame()->OnCmdMsg(ID_VIEW_TRAILS, nullptr);
        Simulator simulator(bus, options.periodMs, options.realBus, simulatorOutput, options.array ? ring.string() : "");
        if (!simulator.started()) {
            std::fprintf(stderr, "gui_pipeline_bench: cannot start %s\n", KELVANORE_RADAR_SIM);
            exitCode = 1;
            app.mainFrame()->close();
            return;
        }

        turnEventLoop(static_cast<int>(options.warmUpSeconds * 1000));
        double closedCpuPerSecond = 0;
        if (options.array) {
            const auto closedStart = Clock::now();
            const double closedCpu = cpuSeconds();
            turnEventLoop(static_cast<int>(options.seconds * 500));
            closedCpuPerSecond = (cpuSeconds() - closedCpu) / secondsSince(closedStart);
            app.mainFrame()->OnCmdMsg(ID_VIEW_ARRAY, nullptr);
            turnEventLoop(10000); // the check's window of pairs fills
        }
        latencies.measuring.store(true);
        const auto start = Clock::now();
        const double cpuStart = cpuSeconds();
        const auto threadsStart = cpuSecondsByThread();
        const Stages first = readStages(app);
        const double residentAfterWarmUp = residentMiB();
        double residentMax = residentAfterWarmUp;
        double nextReport = 60;
        while (secondsSince(start) < options.seconds) {
            turnEventLoop(1000);
            residentMax = std::max(residentMax, residentMiB());
            if (secondsSince(start) >= nextReport) {
                const Stages now = readStages(app);
                std::fprintf(stderr, "%4.0f s: %llu records processed, resident %.1f MiB\n", secondsSince(start),
                             static_cast<unsigned long long>(now.processing.recordsProcessed), residentMiB());
                nextReport += 60;
            }
        }
        const double seconds = secondsSince(start);
        const double cpu = cpuSeconds() - cpuStart;
        const auto threadsEnd = cpuSecondsByThread();
        latencies.measuring.store(false);
        const Stages last = readStages(app);
        std::size_t arrayPairs = 0;
        std::vector<QString> arrayChecks;
        if (const ArrayView* view = app.mainFrame()->arrayCommands()->arrayView()) {
            arrayPairs = view->mountCheck().pairCount();
            arrayChecks = view->checkTexts();
        }
        const double residentEnd = residentMiB();

        const double simulatorStop = simulator.stop();
        const Sent simulatorSent = sentBySimulator(simulatorOutput);
        const unsigned long long sent = simulatorSent.frames;
        // Everything sent must come through, or be counted lost, before the counters are compared.
        const auto accounted = [](const Stages& s) {
            return s.processing.recordsProcessed + s.fifo.dropped + s.fifo.lostOnBus + s.reader.framesDropped;
        };
        const auto drainStart = Clock::now();
        Stages drained = readStages(app);
        while (accounted(drained) < sent && secondsSince(drainStart) * 1000 < kDrainGuardMs) {
            turnEventLoop(20);
            drained = readStages(app);
        }

        const auto closeStart = Clock::now();
        app.mainFrame()->close();
        const double closeSeconds = secondsSince(closeStart);

        const double records = static_cast<double>(last.processing.recordsProcessed - first.processing.recordsProcessed);
        std::printf("real_bus: %s\n", options.realBus ? "yes" : "no");
        std::printf("sensor_health_window: %s\n", options.health ? "open" : "closed");
        std::printf("object_history_window: %s\n", options.history ? "open" : "closed");
        std::printf("trails: %s\n", options.trails ? "on" : "off");
        std::printf("array_view: %s\n", options.array ? "open (a closed half first)" : "closed");
        std::printf("seconds: %.0f\n", seconds);
        std::printf("frames_per_s: %.0f\n", records / seconds);
        const double cyclesShown = static_cast<double>(last.cyclesToDisplays - first.cyclesToDisplays);
        std::printf("cycles_to_displays_per_s: %.1f\n", cyclesShown / seconds);
        std::printf("cycles_asked_per_s: %.1f\n", kSensors * 1000.0 / options.periodMs);
        // Over the whole run: every cycle start the simulator sent closes one cycle on the displays.
        std::printf("cycles_sent_by_simulator: %llu\n", simulatorSent.cycles);
        std::printf("cycles_to_displays: %llu\n", static_cast<unsigned long long>(drained.cyclesToDisplays));
        std::printf("cycles_delivered_ratio: %.4f\n",
                    simulatorSent.cycles == 0 ? 0.0
                                              : static_cast<double>(drained.cyclesToDisplays) /
                                                    static_cast<double>(simulatorSent.cycles));
        std::printf("cycles_asked_ratio: %.4f\n", cyclesShown / seconds / (kSensors * 1000.0 / options.periodMs));
        std::printf("cpu_s_per_s_of_traffic: %.3f\n", cpu / seconds);
        if (options.array) {
            std::printf("cpu_s_per_s_array_closed: %.3f\n", closedCpuPerSecond);
            std::printf("array_view_added_cpu_s_per_s: %.3f\n", cpu / seconds - closedCpuPerSecond);
            std::printf("array_pairs_held: %zu\n", arrayPairs);
            for (const QString& line : arrayChecks)
                std::printf("array_check: %s\n", line.toStdString().c_str());
        }
        // Clock ticks of 10 ms: a thread's figure is good to about 0.01 s over the run.
        for (const auto& [name, end] : threadsEnd) {
            const auto start = threadsStart.find(name);
            const double used = end - (start != threadsStart.end() ? start->second : 0.0);
            std::string key = name == "gui_pipeline_be" ? "user interface" : name;
            std::replace(key.begin(), key.end(), ' ', '_');
            std::printf("cpu_s_per_s_thread_%s: %.3f\n", key.c_str(), used / seconds);
        }
        std::printf("p50_latency_us: %.0f\n", latencies.percentile(0.50));
        std::printf("p99_latency_us: %.0f\n", latencies.percentile(0.99));
        std::printf("frames_sent_by_simulator: %llu\n", sent);
        std::printf("frames_into_channel_fifo: %llu\n", static_cast<unsigned long long>(drained.fifo.received));
        std::printf("frames_dropped_by_fifo: %llu\n", static_cast<unsigned long long>(drained.fifo.dropped));
        std::printf("frames_lost_on_bus: %llu\n", static_cast<unsigned long long>(drained.fifo.lostOnBus));
        std::printf("frames_stored_by_reader: %llu\n", static_cast<unsigned long long>(drained.reader.framesStored));
        std::printf("frames_dropped_by_reader: %llu\n", static_cast<unsigned long long>(drained.reader.framesDropped));
        std::printf("batches_unsent: %llu\n", static_cast<unsigned long long>(drained.reader.batchesUnsent));
        std::printf("records_processed: %llu\n", static_cast<unsigned long long>(drained.processing.recordsProcessed));
        std::printf("frames_lost: %lld\n",
                    static_cast<long long>(sent) - static_cast<long long>(drained.processing.recordsProcessed));
        std::printf("resident_mib_after_warm_up: %.1f\n", residentAfterWarmUp);
        std::printf("resident_mib_max: %.1f\n", residentMax);
        std::printf("resident_mib_end: %.1f\n", residentEnd);
        std::printf("resident_growth_percent: %.1f\n", 100.0 * (residentMax - residentAfterWarmUp) / residentAfterWarmUp);
        std::printf("simulator_stop_s: %.3f\n", simulatorStop);
        std::printf("test_tool_close_s: %.3f\n", closeSeconds);
        std::printf("message_boxes: %d\n", boxes);
        if (sent == 0 || drained.processing.recordsProcessed != sent || simulatorStop < 0)
            exitCode = 1;
    });
    const int runResult = app.Run();
    fs::current_path("/");
    std::error_code ignored;
    fs::remove_all(directory, ignored);
    return exitCode != 0 ? exitCode : runResult;
}
