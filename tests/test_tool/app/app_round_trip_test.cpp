// The round trip, as processes: the simulator (with --log) on a private bus while the Test Tool
// records; the recording put on another bus by the simulator's --replay at speed 1 and captured with
// kelvanore-dump. Frames and order must be the same at every step. The gaps between time stamps are
// shown as figures (how far each replayed gap is from the recorded one): they depend on how soon a
// loaded machine wakes the replaying process, so they are measured, not asserted.

#include "app_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <unistd.h>

#include "canl2/bus_node.h"
#include "canlog/log_reader.h"
#include "test_tool/app/command_ids.h"
#include "test_tool/app/corvane_200_app.h"
#include "test_tool/app/main_frame.h"

namespace {

struct TimedFrame {
    std::int64_t microseconds = 0;
    canlog::LogFrame frame;
};

std::vector<TimedFrame> framesOfText(const std::string& text)
{
    std::vector<TimedFrame> frames;
    if (text.empty())
        return frames;
    std::FILE* in = ::fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    canlog::LogReader reader(in);
    for (canlog::ReadResult read; (read = reader.next()) != canlog::ReadResult::End;) {
        if (read != canlog::ReadResult::Entry) {
            ADD_FAILURE() << reader.problemLine() << ": " << reader.problem();
            break;
        }
        frames.push_back({reader.entry().microseconds, reader.entry().frame});
    }
    std::fclose(in);
    return frames;
}

std::vector<TimedFrame> framesOfLog(const std::string& path)
{
    std::ifstream in(path);
    return framesOfText(std::string(std::istreambuf_iterator<char>(in), {}));
}

void expectSameFramesInOrder(const std::vector<TimedFrame>& actual, const std::vector<TimedFrame>& expected,
                             const char* what)
{
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (std::size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(actual[i].frame, expected[i].frame) << what << ": frame " << i;
}

// How far each gap of `actual` is from the same gap of `original`, in µs: median, 99th percentile, largest.
void reportGapErrors(const std::vector<TimedFrame>& actual, const std::vector<TimedFrame>& original, const char* name)
{
    std::vector<double> errors;
    for (std::size_t i = 1; i < original.size() && i < actual.size(); ++i) {
        const auto originalGap = original[i].microseconds - original[i - 1].microseconds;
        const auto actualGap = actual[i].microseconds - actual[i - 1].microseconds;
        errors.push_back(std::fabs(static_cast<double>(actualGap - originalGap)));
    }
    if (errors.empty())
        return;
    std::sort(errors.begin(), errors.end());
    const double median = errors[errors.size() / 2];
    const double p99 = errors[errors.size() * 99 / 100];
    std::printf("%s: gap error over %zu gaps: median %.0f us, 99th percentile %.0f us, largest %.0f us, "
                "within 1 ms: %.1f %%\n",
                name, errors.size(), median, p99, errors.back(),
                100.0 * static_cast<double>(std::upper_bound(errors.begin(), errors.end(), 1000.0) - errors.begin()) /
                    static_cast<double>(errors.size()));
    ::testing::Test::RecordProperty(std::string(name) + "_gap_error_median_us", static_cast<int>(median));
    ::testing::Test::RecordProperty(std::string(name) + "_gap_error_p99_us", static_cast<int>(p99));
}

class RoundTrip : public AppTest {};

TEST_F(RoundTrip, SimulatorRecordedByTheTestToolReplayedAndDumpedHoldsTheSameFramesInOrder)
{
    const std::string unique = std::to_string(::getpid());
    const std::string toolBus = "roundtrip-tool-" + unique;
    const std::string replayBus = "roundtrip-replay-" + unique;
    const std::string dumpChannel = "roundtrip-dump-" + unique;
    useChannelConfig("virtual roundtrip-tool-" + unique + " " + toolBus + " 0 0 1\n" + "virtual " + dumpChannel + " " +
                     replayBus + " 0 0 2 fifo=65536\n");

    // 1. The Test Tool records while the simulator sends and logs.
    Ccorvane_200App app;
    ASSERT_TRUE(app.InitInstance());
    openedMenuItem(*app.mainFrame(), ID_FILE_START_RECORDING).trigger();
    ASSERT_TRUE(app.recording().recording());
    const std::string simLog = workingDirectory() + "/sim.log";
    ChildProcess simulator = startSimulator({"--bus", toolBus, "--sensors", "1,4,7", "--objects", "3", "--period",
                                             "20", "--count", "40", "--quiet", "--log", simLog});
    ASSERT_TRUE(waitUntil([&] { return !simulator.running(); }));
    ASSERT_EQ(simulator.wait(), 0);
    const std::vector<TimedFrame> sent = framesOfLog(simLog);
    ASSERT_GT(sent.size(), 40u * 3 * 3);
    ASSERT_TRUE(waitUntil([&] { return app.recording().recorder()->counters().written >= sent.size(); }));
    openedMenuItem(*app.mainFrame(), ID_FILE_STOP_RECORDING).trigger();
    const std::string recording = workingDirectory() + "/" + app.recording().path();
    const std::vector<TimedFrame> recorded = framesOfLog(recording);
    expectSameFramesInOrder(recorded, sent, "recording against the simulator's log");
    reportGapErrors(recorded, sent, "recording");

    // 2. The recording replayed at speed 1 onto another bus, where kelvanore-dump listens.
    ChildOptions dumpOptions;
    dumpOptions.input = ChildStream::null();
    dumpOptions.output = ChildStream::pipe();
    dumpOptions.error = ChildStream::file(workingDirectory() + "/dump.err");
    ChildProcess dump({KELVANORE_DUMP_PATH, dumpChannel}, dumpOptions);
    std::string error;
    const auto marker = canl2::BusNode::openVirtual(replayBus, error);
    ASSERT_TRUE(marker) << error;
    canl2::Frame markerFrame;
    markerFrame.id = 0x7FE; // no frame of the simulator's
    bool listening = false;
    for (int attempt = 0; attempt < kHangGuardMs / 100 && !listening; ++attempt) {
        ASSERT_EQ(marker->send(markerFrame), canl2::NodeStatus::Ok) << marker->errorText();
        // Each wait only paces the markers: a dump that is slow to start gets more of them.
        listening = dump.readUntil([&](const std::string& out) { return out.find(" 7FE#") != std::string::npos; }, 100);
    }
    ASSERT_TRUE(listening) << "kelvanore-dump printed no marker";

    ChildOptions replayOptions;
    replayOptions.input = ChildStream::null();
    replayOptions.output = ChildStream::null();
    replayOptions.error = ChildStream::file(workingDirectory() + "/replay.err");
    ChildProcess replay({KELVANORE_RADAR_SIM_PATH, "--bus", replayBus, "--quiet", "--replay", recording}, replayOptions);
    ASSERT_EQ(replay.wait(), 0);
    std::vector<TimedFrame> captured;
    ASSERT_TRUE(dump.readUntil([&](const std::string& out) {
        captured = framesOfText(out.substr(0, out.rfind('\n') + 1));
        std::erase_if(captured, [](const TimedFrame& f) { return f.frame.id == 0x7FE && !f.frame.extended; });
        return captured.size() >= recorded.size();
    }));
    EXPECT_EQ(dump.terminate(), 0);

    expectSameFramesInOrder(captured, recorded, "capture of the replay against the recording");
    reportGapErrors(captured, recorded, "replay");
    reportGapErrors(captured, sent, "round_trip");
}

} // namespace
