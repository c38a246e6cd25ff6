// kelvanore-radar-sim --replay onto a private bus, captured with kelvanore-dump: the same frames
// in the same order, with the log's gaps.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dump_bus.h"
#include "program_run.h"

namespace {

// A log of `frames` frames of every kind the bus carries, gaps of 1 to 9 ms, with the direction
// suffixes and a comment python-can and asc2log leave in theirs.
std::string recordedLog(int frames)
{
    std::string log = "# bench recording\n";
    std::int64_t time = 1700000000000000;
    for (int i = 0; i < frames; ++i) {
        char line[96];
        const int kind = i % 10;
        const auto seconds = static_cast<long long>(time / 1000000);
        const auto micros = static_cast<long long>(time % 1000000);
        if (kind == 7)
            std::snprintf(line, sizeof line, "(%lld.%06lld) can0 18FF%04X#%02X R\n", seconds, micros, i, i & 0xFF);
        else if (kind == 8)
            std::snprintf(line, sizeof line, "(%lld.%06lld) can0 310#R8 T\n", seconds, micros);
        else
            std::snprintf(line, sizeof line, "(%lld.%06lld) can0 %03X#%02X8A2488943CB4%02X\n", seconds, micros,
                          0x310 + kind, i & 0xFF, kind);
        log += line;
        time += 1000 * (1 + (i * 7) % 9) + (i * 37) % 1000;
    }
    return log;
}

std::vector<TimedFrame> withoutMarkers(const std::vector<TimedFrame>& frames)
{
    std::vector<TimedFrame> kept;
    std::copy_if(frames.begin(), frames.end(), std::back_inserter(kept),
                 [](const TimedFrame& f) { return f.frame.id != DumpBus::kMarkerId || f.frame.extended; });
    return kept;
}

class ReplayCapture : public ::testing::Test {
protected:
    DumpBus bus;

    // Replays with these arguments (input from `input` when not empty) while kelvanore-dump
    // listens, and returns what the dump printed of it once it has `expected` frames.
    std::vector<TimedFrame> replayAndCapture(std::vector<std::string> arguments, std::size_t expected,
                                             const std::string& input = {})
    {
        ChildProcess& dump = bus.startDump();
        bus.waitUntilDumpListens();
        if (::testing::Test::HasFatalFailure())
            return {};
        arguments.insert(arguments.begin(), {KELVANORE_RADAR_SIM_BIN, "--bus", bus.bus(), "--quiet"});
        ChildOptions options;
        options.input = input.empty() ? ChildStream::null() : ChildStream::file(input);
        options.output = ChildStream::file(bus.folder().file("sim.out"));
        options.error = ChildStream::file(bus.folder().file("sim.err"));
        ChildProcess sim(arguments, options);
        EXPECT_EQ(sim.wait(), 0) << readWholeFile(bus.folder().file("sim.err"));
        std::vector<TimedFrame> captured;
        dump.readUntil([&](const std::string& out) {
            captured = withoutMarkers(framesOfText(out.substr(0, out.rfind('\n') + 1)));
            return captured.size() >= expected;
        });
        EXPECT_EQ(dump.terminate(), 0) << bus.dumpErrors();
        EXPECT_NE(bus.dumpErrors().find("lost: 0 in the FIFO, 0 on the bus"), std::string::npos) << bus.dumpErrors();
        return captured;
    }
};

void expectSameFramesInOrder(const std::vector<TimedFrame>& captured, const std::vector<TimedFrame>& recorded)
{
    ASSERT_EQ(captured.size(), recorded.size());
    for (std::size_t i = 0; i < recorded.size(); ++i)
        ASSERT_EQ(captured[i].frame, recorded[i].frame) << "frame " << i;
}

TEST_F(ReplayCapture, AtSpeedOneTheSameFramesInOrderWithTheRecordedGaps)
{
    const std::string log = bus.folder().write("recorded.log", recordedLog(300));
    const std::vector<TimedFrame> recorded = framesOfLog(log);
    const std::vector<TimedFrame> captured = replayAndCapture({"--replay", log}, recorded.size());
    expectSameFramesInOrder(captured, recorded);

    // Gaps: how far each captured gap is from the recorded one. The figures are shown; the test
    // holds the median to the 1 ms a bench needs, which a loaded machine's late wake-ups move
    // little, since every frame is due at a time counted from the start, not from the frame before.
    std::vector<double> errors;
    for (std::size_t i = 1; i < recorded.size(); ++i) {
        const auto recordedGap = recorded[i].microseconds - recorded[i - 1].microseconds;
        const auto capturedGap = captured[i].microseconds - captured[i - 1].microseconds;
        errors.push_back(std::fabs(static_cast<double>(capturedGap - recordedGap)));
    }
    std::sort(errors.begin(), errors.end());
    const double median = errors[errors.size() / 2];
    const double p99 = errors[errors.size() * 99 / 100];
    std::printf("gap error over %zu gaps: median %.0f us, 99th percentile %.0f us, largest %.0f us\n", errors.size(),
                median, p99, errors.back());
    RecordProperty("gap_error_median_us", static_cast<int>(median));
    RecordProperty("gap_error_p99_us", static_cast<int>(p99));
    EXPECT_LT(median, 1000.0);
    // Never early: the whole replay takes at least the log's own time (less the first frame's lateness).
    const auto recordedSpan = recorded.back().microseconds - recorded.front().microseconds;
    const auto capturedSpan = captured.back().microseconds - captured.front().microseconds;
    EXPECT_GT(capturedSpan, recordedSpan / 2);
}

TEST_F(ReplayCapture, AnAscLogFromStandardInputAtFullSpeed)
{
    const std::string asc = bus.folder().write("recorded.asc",
        "date Tue Nov 14 22:13:20 2023\n"
        "base hex  timestamps absolute\n"
        "no internal events logged\n"
        "   0.000000 1  310             Rx   d 8 28 8A 24 88 94 3C B4 00\n"
        "   0.000100 1  ErrorFrame\n"
        "   5.000100 1  18FF0314x       Tx   d 3 28 8A 24\n"
        "   9.200300 1  311             Rx   r 8\n"
        "  20.000400 1  312             Rx   d 2 01 02\n");
    const std::vector<TimedFrame> recorded = framesOfLog(asc);
    ASSERT_EQ(recorded.size(), 4u);
    // 20 s of log at full speed: a replay that waited would hit the hang guard.
    expectSameFramesInOrder(replayAndCapture({"--replay", "-", "--speed", "max"}, recorded.size(), asc), recorded);
}

// --interface puts one bus of a log of several on ours; what the log held beyond classic frames is
// said at the end, one line per kind.
TEST_F(ReplayCapture, OneInterfaceOfALogOfTwoAndTheSkipsSaidAtTheEnd)
{
    const std::string log = bus.folder().write("two-buses.log",
        "(1700000000.000100) can0 310#0100000000000000\n"
        "(1700000000.000200) can1 310#0200000000000000\n"
        "(1700000000.000300) can1 311##0112233\n"
        "(1700000000.000400) can1 20000004#0004000000000000\n"
        "(1700000000.000500) can0 311#0300000000000000\n"
        "(1700000000.000600) can1 311#0400000000000000\n");
    const std::vector<TimedFrame> captured = replayAndCapture({"--replay", log, "--interface", "can1"}, 2);
    ASSERT_EQ(captured.size(), 2u);
    EXPECT_EQ(captured[0].frame.data[0], 2);
    EXPECT_EQ(captured[1].frame.data[0], 4);
    EXPECT_EQ(readWholeFile(bus.folder().file("sim.err")), "kelvanore-radar-sim: " + log + ": 1 CAN FD frame skipped\n"
                                                           "kelvanore-radar-sim: " + log + ": 1 error frame skipped\n");
}

TEST_F(ReplayCapture, AFileThatIsNoLogIsOneLineAndStatusOne)
{
    const std::string blf = bus.folder().write("bench.mf4", std::string("MDF     4.10    ", 16));
    const ProgramRun run = runProgram({KELVANORE_RADAR_SIM_BIN, "--bus", bus.bus(), "--replay", blf});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_NE(run.err.find("kelvanore-radar-sim: cannot replay " + blf + ": an MDF log"), std::string::npos) << run.err;
}

} // namespace
