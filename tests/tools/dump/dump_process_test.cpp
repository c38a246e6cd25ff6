// kelvanore-dump as a separate process on a channel of a private virtual bus that the simulator
// sends on.

#include <csignal>
#include <unistd.h>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dump_bus.h"
#include "program_run.h"
#include "unique_name.h"

namespace {

// Fixture: gtest builds a fresh one for each test, so each test has its own DumpBus. sim keeps the
// simulator child so that stopSimulator can end it after the dump has been checked.
class DumpProcess : public ::testing::Test {
protected:
    DumpBus bus;
    std::unique_ptr<ChildProcess> sim;

    // Runs the simulator on the fixture's bus for sensors 1 and 2 with a period of 5. Its stdin
    // and stdout are discarded, its stderr goes to sim.err for failure messages, and every frame
    // it sends goes to sim.log so it can be compared with what the dump printed.
    void startSimulator()
    {
        ChildOptions options;
        options.input = ChildStream::null();
        options.output = ChildStream::null();
        options.error = ChildStream::file(bus.folder().file("sim.err"));
        sim = std::make_unique<ChildProcess>(
            std::vector<std::string>{KELVANORE_RADAR_SIM_BIN, "--bus", bus.bus(), "--sensors", "1,2", "--period", "5",
                                     "--quiet", "--log", bus.folder().file("sim.log")},
            options);
    }

    // Requires startSimulator to have run first, because sim is dereferenced. Terminating must
    // give status 0, and sim.err is shown when it does not.
    void stopSimulator()
    {
        EXPECT_EQ(sim->terminate(), 0) << readWholeFile(bus.folder().file("sim.err"));
    }
};

TEST_F(DumpProcess, PrintsWhatTheSimulatorSendsInOrderAsCandumpLinesOfTheChannel)
{
    // The dump starts first and stops by itself after 60 frames, so readToEnd returns once it has
    // exited. The simulator keeps sending until stopSimulator.
    ChildProcess& dump = bus.startDump({"--count", "60"});
    startSimulator();
    dump.readToEnd();
    ASSERT_EQ(dump.wait(), 0) << bus.dumpErrors();
    stopSimulator();

    // printed comes from the dump's text output and sent from the simulator's own log; both sides
    // are compared only by frame.
    const std::vector<TimedFrame> printed = framesOfText(dump.output());
    const std::vector<TimedFrame> sent = framesOfLog(bus.folder().file("sim.log"));
    ASSERT_EQ(printed.size(), 60u) << dump.output();
    for (const TimedFrame& frame : printed)
        EXPECT_EQ(frame.interface, bus.channel());
    // The dump may have started before or after the simulator's first frame: what it printed is a
    // run of what was sent, whole and in order.
    bool found = false;
    // Slides printed along sent. For example, with 60 printed and 75 sent frames, starts 0 to 15
    // are tried, and found stays true only if all 60 frames match from one start. If sent has
    // fewer than 60 frames, the loop never runs and the test fails.
    for (std::size_t start = 0; !found && start + printed.size() <= sent.size(); ++start) {
        found = true;
        for (std::size_t i = 0; found && i < printed.size(); ++i)
            found = printed[i].frame == sent[start + i].frame;
    }
    EXPECT_TRUE(found) << dump.output();
    // The summary on stderr must report exactly 60 frames and no frames lost in either place.
    EXPECT_NE(bus.dumpErrors().find(": 60 frames printed, 0 other results; lost: 0 in the FIFO, 0 on the bus\n"),
              std::string::npos)
        << bus.dumpErrors();
}

TEST_F(DumpProcess, SigtermEndsItWithItsCountsAndStatusZero)
{
    // Without --count the dump runs until it is signalled. Reading one non-empty line first shows
    // that it was printing frames before terminate is called.
    ChildProcess& dump = bus.startDump();
    startSimulator();
    ASSERT_FALSE(dump.readLine().empty()) << bus.dumpErrors();
    EXPECT_EQ(dump.terminate(), 0) << bus.dumpErrors();
    stopSimulator();
    // The counts line on stderr starts with the program name and the channel.
    EXPECT_NE(bus.dumpErrors().find("kelvanore-dump: " + bus.channel() + ": "), std::string::npos) << bus.dumpErrors();
}

TEST_F(DumpProcess, OutputClosedOrFullEndsItWithAMessageAndStatusOne)
{
    startSimulator();
    const struct {
        const char* what;
        std::string script; // $0 is kelvanore-dump, $1 the channel
        const char* said;
    } cases[] = {
        {"reader gone", "\"$0\" \"$1\" 2>dump.err | head -n 1 >/dev/null; echo ${PIPESTATUS[0]} >status",
         "kelvanore-dump: cannot write the output: Broken pipe\n"},
        {"disk full", "\"$0\" \"$1\" >/dev/full 2>dump.err; echo $? >status",
         "kelvanore-dump: cannot write the output: No space left on device\n"},
    };
    // For each case, the shell itself must exit 0. The dump's own status is written to the status
    // file, and its stderr to dump.err, and both files are overwritten by the next case.
    for (const auto& c : cases) {
        ChildOptions options;
        // Running in the bus folder places dump.err and status where readWholeFile looks for them.
        options.workingDirectory = bus.folder().path();
        options.input = ChildStream::null();
        // With bash -c, the words after the script become $0 and $1, so the dump binary is $0 and
        // the channel is $1, as the script expects.
        ChildProcess shell({"/bin/bash", "-c", c.script, KELVANORE_DUMP_BIN, bus.channel()}, options);
        ASSERT_EQ(shell.wait(), 0) << c.what;
        EXPECT_EQ(readWholeFile(bus.folder().file("status")), "1\n") << c.what;
        EXPECT_NE(readWholeFile(bus.folder().file("dump.err")).find(c.said), std::string::npos)
            << c.what << ": " << readWholeFile(bus.folder().file("dump.err"));
    }
    stopSimulator();
}

// --help, --version and unknown options are in the table of every program (tests/programs).
// At full speed a replay channel's stamps run hours ahead of the clock: the printed times must
// follow the log across every wrap of the 32-bit stamps (71 minutes).
TEST(DumpOfAReplay, TimesOfATwoHourLogAtFullSpeedNeverStepBack)
{
    // 3601 frames two seconds apart span 7200 s. The 32-bit microsecond stamps wrap every 2^32 µs,
    // about 4295 s, so the run crosses at least one wrap.
    constexpr int kFrames = 3601; // one every 2 s
    std::string log;
    // Seconds start at 1'700'000'000 and rise by 2 each frame. The data byte alternates between 02
    // for even i and 01 for odd i.
    for (int i = 0; i < kFrames; ++i)
        log += "(" + std::to_string(1'700'000'000 + 2 * i) + ".000000) can0 310#" + (i % 2 ? "01" : "02") + "\n";
    const std::string name = nameOfThisProcess("dump-replay");
    ScopedChannelConfig config("replay " + name + " two-hours.log 0 0 1 speed=max\n", {{"two-hours.log", log}});
    const ProgramRun run = runProgram({KELVANORE_DUMP_BIN, name, "--count", std::to_string(kFrames)});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<TimedFrame> frames = framesOfText(run.out);
    ASSERT_EQ(frames.size(), static_cast<std::size_t>(kFrames));
    // Each step must be exactly 2'000'000 µs, so a wrap placed 2^32 µs too early or too late shows
    // up as a jump here.
    for (std::size_t i = 1; i < frames.size(); ++i)
        ASSERT_EQ(frames[i].microseconds - frames[i - 1].microseconds, 2'000'000) << "frame " << i;
}

TEST(DumpCommandLine, MistakesAreNamedWithTheirStatus)
{
    const struct {
        std::vector<std::string> args;
        int status;
        const char* err; // in standard error
    } cases[] = {
        {{}, 1, "kelvanore-dump: no channel given\nUsage: kelvanore-dump"}, // no input: nothing done
        {{"a", "a,123:7FF"}, 2, "channel 'a' given twice"},
        {{"a", "--count", "0"}, 2, "bad count '0'"},
        {{"a", "--duration=-1"}, 2, "bad duration '-1'"},
        {{"no-such-channel-here"}, 1, "kelvanore-dump: no-such-channel-here: cannot open the channel: error -5"},
    };
    // Every case must give its status (1 or 2 as in the table), write nothing to stdout, and put
    // the expected text on stderr.
    for (const auto& c : cases) {
        std::vector<std::string> argv{KELVANORE_DUMP_BIN};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const ProgramRun run = runProgram(argv);
        // Failures are labelled with the first argument, or with "no arguments" when there are
        // none.
        const std::string what = c.args.empty() ? "no arguments" : c.args[0];
        EXPECT_EQ(run.status, c.status) << what << ": " << run.err;
        EXPECT_EQ(run.out, "") << what;
        EXPECT_NE(run.err.find(c.err), std::string::npos) << what << ": " << run.err;
    }
}

} // namespace
