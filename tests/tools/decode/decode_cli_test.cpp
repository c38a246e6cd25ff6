// Runs the real kelvanore-decode program and checks its output, messages and exit status.

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "can_tools.h"
#include "child_process.h"
#include "program_run.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

struct DecodeRun {
    int status = -1;
    std::vector<std::string> out; // lines of standard output
    std::string err;
};

std::string readAll(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::vector<std::string> splitFields(const std::string& row)
{
    std::vector<std::string> fields;
    std::istringstream in(row);
    for (std::string field; std::getline(in, field, ',');)
        fields.push_back(field);
    return fields;
}

class DecodeCliTest : public ::testing::Test {
protected:
    TempDir temp;
    fs::path folder{temp.path()};

    fs::path writeLog(const std::string& text)
    {
        const fs::path path = folder / "input.log";
        std::ofstream(path) << text;
        return path;
    }

    DecodeRun decode(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv{KELVANORE_DECODE_BIN};
        argv.insert(argv.end(), args.begin(), args.end());
        const ProgramRun program = runProgram(argv);
        if (program.status < 0 && program.err.starts_with("cannot start"))
            ADD_FAILURE() << program.err;
        return DecodeRun{program.status, splitLines(program.out), program.err};
    }
};

constexpr const char* kHeader = "time,interface,id,sensor,cycle,objectIndex,radius,angle,x,y,relativeSpeed,"
                                "signalLevel,appearanceStatus,spareFlag,triggerEvent,detectionFlag";

TEST_F(DecodeCliTest, WritesOneRowPerRadarRecordWithPerSensorCycles)
{
    const fs::path log = writeLog(
        "(1700000000.000100) can0 312#0000000000000000\n"   // before sensor 1's first cycle start
        "(1700000000.000200) can0 314#288A2488943CB400\n"
        "(1700000000.000300) can0 320#288A2488943CB401\n"
        "(1700000000.000400) can0 3A5#288A2488943CB400\n"   // sensor digit A: no row
        "(1700000000.000500) can0 310#FFFFFFFFFFFFFF00\n"
        "(1700000000.000600) can0 314#R\n"
        "(1700000000.000700) can0 00000314#288A2488943CB400\n"
        "(1700000000.000800) can0 20000004#0004000000000000\n"
        "(1700000000.000900) vcan1 311#2800000000000000\n"  // another bus: its sensor 1 has no cycle yet
        "(1700000000.001000) can0 310#0000000000000000\n"
        "(1700000000.001100) can0 010#0000000000000000\n");  // sensor 1 in block 0x000
    const DecodeRun run = decode({log.string()});

    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "kelvanore-decode: " + log.string() + ": 1 error frame skipped\n");
    EXPECT_EQ(run.out, (std::vector<std::string>{
        kHeader,
        "1700000000.000100,can0,0x312,1,0,0,0.00,-128.00,0.00,-32.00,-64.00,0.00,0,0,0,0",
        "1700000000.000200,can0,0x314,1,0,5,10.00,10.00,9.00,2.00,10.00,60.00,1,0,2,0",
        "1700000000.000300,can0,0x320,2,1,5,40.00,138.00,36.00,136.00,148.00,60.00,1,0,2,1",
        "1700000000.000500,can0,0x310,1,1,7,63.75,127.00,63.75,31.75,63.50,255.00,1,1,3,0",
        "1700000000.000900,vcan1,0x311,1,0,0,10.00,-128.00,0.00,-32.00,-64.00,0.00,0,0,0,0",
        "1700000000.001000,can0,0x310,1,2,0,0.00,-128.00,0.00,-32.00,-64.00,0.00,0,0,0,0",
        "1700000000.001100,can0,0x010,1,3,0,0.00,-128.00,0.00,-32.00,-64.00,0.00,0,0,0,0"}));
}

TEST_F(DecodeCliTest, FramesShorterThanAnObjectMessageGetNoRowAndAreCountedOnStandardError)
{
    const fs::path log = writeLog(
        "(1700000000.000100) can0 310#288A2488943CB400\n"
        "(1700000000.000200) can0 12C#0102\n"                // best-CT report: sensor digit 2, two bytes
        "(1700000000.000300) can0 310#28\n"                  // sensor 1's cycle start id, one byte
        "(1700000000.000400) can0 311#288A2488943CB400\n");
    const DecodeRun run = decode({log.string()});

    EXPECT_EQ(run.status, 0);
    ASSERT_EQ(run.out.size(), 3u);
    EXPECT_TRUE(run.out[1].starts_with("1700000000.000100,can0,0x310,1,1,")) << run.out[1];
    EXPECT_TRUE(run.out[2].starts_with("1700000000.000400,can0,0x311,1,1,")) << run.out[2] << ": still cycle 1";
    EXPECT_EQ(run.err, "kelvanore-decode: " + log.string() + ": 2 frames shorter than 8 data bytes skipped: not object messages\n");
}

TEST_F(DecodeCliTest, MalformedLinesAreReportedWithTheirNumbersAndTheRestIsDecoded)
{
    const fs::path log = writeLog(
        "(1700000000.000100) can0 310#288A2488943CB400\n"
        "garbage\n"
        "(1700000000.000300) can0 311#288A2488943CB400\n"
        "(1700000000.000400) can0 312#288\n"
        "(1700000000.000500) can0 313#288A2488943CB400\n");
    const DecodeRun run = decode({log.string()});

    EXPECT_EQ(run.status, 2);
    ASSERT_EQ(run.out.size(), 4u);
    EXPECT_TRUE(run.out[3].starts_with("1700000000.000500,can0,0x313,1,1,")) << run.out[3];
    const std::vector<std::string> messages = splitLines(run.err);
    ASSERT_EQ(messages.size(), 3u) << run.err;
    EXPECT_TRUE(messages[0].starts_with("kelvanore-decode: " + log.string() + ":2: ")) << messages[0];
    EXPECT_TRUE(messages[1].starts_with("kelvanore-decode: " + log.string() + ":4: ")) << messages[1];
    EXPECT_EQ(messages[2], "kelvanore-decode: " + log.string() + ": 2 malformed lines skipped");
}

TEST_F(DecodeCliTest, NoFileOrAnUnreadableOneExitsWithOneAndAWrongCommandLineWithTwo)
{
    const struct {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{(folder / "missing.log").string()}, 1},
        {{folder.string()}, 1},
        {{}, 1},
        {{"a", "b"}, 2},
        {{"--frames", "a"}, 2},
    };
    for (const auto& c : cases) {
        const DecodeRun run = decode(c.args);
        EXPECT_EQ(run.status, c.status) << (c.args.empty() ? "no arguments" : c.args[0]);
        EXPECT_TRUE(run.out.empty());
        EXPECT_TRUE(run.err.starts_with("kelvanore-decode: ")) << run.err;
    }
}

TEST_F(DecodeCliTest, ALogWithNoRadarRecordExitsWithOne)
{
    for (const std::string& text : {std::string(),
                                     std::string("(1700000000.000100) can0 3A0#288A2488943CB400\n"  // no sensor
                                                 "(1700000000.000200) can0 12C#0102\n"            // best-CT report
                                                 "garbage\n")}) {
        const DecodeRun run = decode({writeLog(text).string()});
        EXPECT_EQ(run.status, 1) << text;
        EXPECT_EQ(run.out, std::vector<std::string>{kHeader}) << "the header stays, for scripts that read it";
        EXPECT_NE(run.err.find("no radar record decoded"), std::string::npos) << run.err;
    }
}

// The shipped sample holds a few cycles of a few sensors with plausible objects: every row's
// x and y agree with its radius and angle, and the one foreign frame makes no row.
TEST_F(DecodeCliTest, SampleLogDecodesToConsistentObjects)
{
    const DecodeRun run = decode({KELVANORE_SAMPLE_LOG});
    EXPECT_EQ(run.status, 0) << run.err;
    ASSERT_GT(run.out.size(), 20u);
    EXPECT_EQ(run.out[0], kHeader);
    int lastCycle = 0;
    for (std::size_t i = 1; i < run.out.size(); ++i) {
        const std::vector<std::string> f = splitFields(run.out[i]);
        ASSERT_EQ(f.size(), 16u) << run.out[i];
        const double radius = std::stod(f[6]), angle = std::stod(f[7]) * M_PI / 180.0;
        EXPECT_NEAR(std::stod(f[8]), radius * std::cos(angle), 0.5) << run.out[i];
        EXPECT_NEAR(std::stod(f[9]), radius * std::sin(angle), 0.5) << run.out[i];
        EXPECT_EQ(f[15], "0");
        lastCycle = std::max(lastCycle, std::stoi(f[4]));
    }
    EXPECT_GE(lastCycle, 3);
    const std::size_t frames = splitLines(readAll(KELVANORE_SAMPLE_LOG)).size();
    EXPECT_EQ(run.out.size(), frames); // header + every line but the foreign one
}

// Each row from the id on (ASC logs keep no interface name and only the second of their start).
std::vector<std::string> rowsFromId(const std::vector<std::string>& out)
{
    std::vector<std::string> rows;
    for (std::size_t i = 1; i < out.size(); ++i) {
        const std::size_t second = out[i].find(',', out[i].find(',') + 1);
        rows.push_back(out[i].substr(second + 1));
    }
    return rows;
}

TEST_F(DecodeCliTest, StandardInputIsReadForADash)
{
    ChildOptions options;
    options.input = ChildStream::file(KELVANORE_SAMPLE_LOG);
    options.output = ChildStream::file(temp.file("stdin.csv"));
    options.error = ChildStream::file(temp.file("stdin.err"));
    ChildProcess decodeStdin({KELVANORE_DECODE_BIN, "-"}, options);
    EXPECT_EQ(decodeStdin.wait(), 0) << readWholeFile(temp.file("stdin.err"));
    EXPECT_EQ(splitLines(readWholeFile(temp.file("stdin.csv"))), decode({KELVANORE_SAMPLE_LOG}).out);

    const fs::path bad = writeLog("(1700000000.000100) can0 310#288A2488943CB400\ngarbage\n");
    options.input = ChildStream::file(bad.string());
    ChildProcess badStdin({KELVANORE_DECODE_BIN, "-"}, options);
    EXPECT_EQ(badStdin.wait(), 2);
    EXPECT_EQ(readWholeFile(temp.file("stdin.err")), "kelvanore-decode: (standard input):2: malformed line skipped: expected a time stamp "
                                                     "in parentheses at the start\n"
                                                     "kelvanore-decode: (standard input): 1 malformed line skipped\n");
}

// The sample log as can-utils and python-can write it decodes to the rows of the plain log.
TEST_F(DecodeCliTest, LogsWrittenByCanUtilsAndPythonCanDecodeToTheSameRows)
{
    const std::vector<std::string> plain = decode({KELVANORE_SAMPLE_LOG}).out;
    std::vector<std::string> written;
    if (::access("/usr/bin/log2asc", X_OK) == 0 && ::access("/usr/bin/asc2log", X_OK) == 0) {
        written.push_back(temp.file("can-utils.asc"));
        written.push_back(temp.file("asc2log.log")); // lines ending in " R"
        ASSERT_EQ(runProgram({"/usr/bin/log2asc", "-I", KELVANORE_SAMPLE_LOG, "-O", written[0], "can0"}).status, 0);
        ASSERT_EQ(runProgram({"/usr/bin/asc2log", "-I", written[0], "-O", written[1]}).status, 0);
    }
    if (::access("/usr/bin/log2asc", X_OK) == 0) {
        written.push_back(temp.file("can-utils-f.asc")); // every frame as a CANFD line
        ASSERT_EQ(runProgram({"/usr/bin/log2asc", "-f", "-I", KELVANORE_SAMPLE_LOG, "-O", written.back(), "can0"}).status, 0);
    }
    if (havePythonCan()) {
        // python-can's writers by the file name: ASC, candump (lines ending in " R"), TRC, BLF, and
        // its own gzip; then the plain log compressed by xz and zstd.
        for (const char* name : {"python-can.asc", "python-can.log", "python-can.trc", "python-can.blf", "python-can.log.gz"})
            written.push_back(temp.file(name));
        const ProgramRun run = runProgram({"/usr/bin/python3", "-c",
            "import can, sys\n"
            "for out in sys.argv[2:]:\n"
            "    with can.LogReader(sys.argv[1]) as reader, can.Logger(out) as writer:\n"
            "        for message in reader:\n"
            "            writer.on_message_received(message)\n",
            KELVANORE_SAMPLE_LOG, written[written.size() - 5], written[written.size() - 4], written[written.size() - 3],
            written[written.size() - 2], written.back()});
        ASSERT_EQ(run.status, 0) << run.err;
    }
    for (const char* tool : {"xz", "zstd"}) {
        if (::access((std::string("/usr/bin/") + tool).c_str(), X_OK) != 0)
            continue;
        written.push_back(temp.file(std::string("sample-") + tool + ".bin")); // told by the content, not the name
        ASSERT_EQ(runProgram({"/bin/sh", "-c", std::string(tool) + " -c < \"$1\" > \"$2\"", "sh", KELVANORE_SAMPLE_LOG,
                              written.back()}).status, 0);
    }
    if (written.empty())
        GTEST_SKIP() << "neither can-utils (log2asc, asc2log) nor python-can for /usr/bin/python3 is installed "
                        "(apt-get install can-utils python3-can)";
    for (const std::string& path : written) {
        const DecodeRun run = decode({path});
        EXPECT_EQ(run.status, 0) << path << ": " << run.err;
        EXPECT_EQ(run.out.size(), plain.size()) << path;
        EXPECT_EQ(rowsFromId(run.out), rowsFromId(plain)) << path;
        if (path.ends_with("python-can.log") || path.ends_with(".bin")) {
            EXPECT_EQ(run.out, plain) << path << ": the same time stamps and interface too";
        }
    }
}

// Two sensors 1 on two buses of one log are two sensors: each interface counts its own cycles.
TEST_F(DecodeCliTest, EachInterfaceOfALogIsABusOfItsOwnAndOneCanBeChosen)
{
    if (!havePythonCan())
        GTEST_SKIP() << "python-can is not installed for /usr/bin/python3 (apt-get install python3-can)";
    const std::string log = temp.file("two-buses.log");
    ASSERT_EQ(writeTwoBusLog(log, 60), "");
    const auto lastCycles = [](const std::vector<std::string>& rows) {
        std::map<std::string, int> last; // interface -> highest cycle
        for (std::size_t i = 1; i < rows.size(); ++i) {
            const std::vector<std::string> fields = splitFields(rows[i]);
            last[fields[1]] = std::max(last[fields[1]], std::stoi(fields[4]));
        }
        return last;
    };
    const DecodeRun both = decode({log});
    ASSERT_EQ(both.status, 0) << both.err;
    EXPECT_EQ(both.out.size(), 1u + 2 * 60 * 2);
    EXPECT_EQ(lastCycles(both.out), (std::map<std::string, int>{{"can0", 60}, {"can1", 60}}));

    const DecodeRun one = decode({"--interface", "can1", log});
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(one.out.size(), 1u + 60 * 2);
    EXPECT_EQ(lastCycles(one.out), (std::map<std::string, int>{{"can1", 60}}));

    const DecodeRun none = decode({"--interface=can7", log});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, "kelvanore-decode: " + log + ": no frame on interface can7 (the log has: can0, can1)\n"
                            "kelvanore-decode: " + log + ": no radar record decoded\n");
}

// Whatever the reader skipped is said once at the end, one line per kind; only malformed lines make
// the status 2.
TEST_F(DecodeCliTest, EveryKindSkippedIsSaidOnceAtTheEnd)
{
    const fs::path log = writeLog("(1700000000.000100) can0 310#288A2488943CB400\n"
                                  "(1700000000.000200) can0 311##1288A2488943CB400\n"
                                  "(1700000000.000300) can0 311##1288A2488943CB400\n"
                                  "(1700000000.000400) can0 20000004#0004000000000000\n"
                                  "(1700000000.000500) can0 311#288A24889\n"
                                  "(1700000000.000600) can0 311#288A2488943CB420\n");
    const DecodeRun run = decode({log.string()});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out.size(), 3u);
    const std::string said = "kelvanore-decode: " + log.string();
    EXPECT_EQ(run.err, said + ":5: malformed line skipped: data is not up to 8 bytes of hexadecimal digit pairs\n" + said
                           + ": 2 CAN FD frames skipped\n" + said + ": 1 error frame skipped\n" + said
                           + ": 1 malformed line skipped\n");
}

TEST_F(DecodeCliTest, AFileThatIsNoLogGetsOneLineAndNoRows)
{
    const fs::path mdf = folder / "bench.mf4";
    std::ofstream(mdf) << std::string("MDF     4.10    ", 16) << std::string(200, '\0');
    const DecodeRun run = decode({mdf.string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.out.empty());
    EXPECT_EQ(run.err, "kelvanore-decode: " + mdf.string() + ": an MDF log (binary), not a CAN log this program reads "
                       "(candump -l, ASC, TRC, BLF, pcap): convert it to a candump -l log first (python-can: python3 -m "
                       "can.logconvert FILE out.log)\n");
}

// On a terminal the reading's progress is one line rewritten in place, gone at the end. The log
// comes through a FIFO fed until the progress shows, so the reading lasts as long as it takes.
TEST_F(DecodeCliTest, ProgressOnATerminalIsOneLineRewrittenAndClearedAtTheEnd)
{
    const std::string fifo = temp.file("feed");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ChildOptions options;
    options.terminal = true; // standard error on it too; input and output elsewhere
    options.error = ChildStream::sameAsOutput();
    ChildProcess shell({"/bin/sh", "-c", "exec \"$0\" \"$1\" >/dev/null </dev/null", KELVANORE_DECODE_BIN, fifo},
                       options);
    const int feed = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(feed, 0);
    std::string batch;
    for (int i = 0; i < 2000; ++i)
        batch += "(1700000000.000100) can0 310#288A2488943CB400\n";
    bool shown = false;
    for (int round = 0; !shown && round < kHangGuardMs / 50; ++round) {
        ASSERT_EQ(::write(feed, batch.data(), batch.size()), static_cast<ssize_t>(batch.size()));
        // Only paces the batches: progress is drawn a few times a second at most.
        shown = shell.readUntil([](const std::string& out) { return out.find("lines/s") != std::string::npos; }, 50);
    }
    ::close(feed);
    ASSERT_TRUE(shown) << shell.output();
    EXPECT_EQ(shell.wait(), 0);
    shell.readToEnd();
    const std::string& out = shell.output();
    EXPECT_NE(out.find("\r" + fifo + ": "), std::string::npos) << out;
    EXPECT_NE(out.find("MB read, "), std::string::npos) << out; // a FIFO has no size to take a percentage of
    const std::size_t last = out.rfind("lines/s");
    const std::size_t cleared = out.find('\r', last);
    ASSERT_NE(cleared, std::string::npos) << out;
    EXPECT_EQ(out.find_first_not_of(' ', cleared + 1), out.size() - 1) << "only blanks after the last line";
    EXPECT_EQ(out.back(), '\r');
}

} // namespace

namespace {

// A log long enough for several of the decoder's batches, whose interface changes in runs of every
// length (one line, a few, thousands) and whose lines come in every spacing the reader takes: each
// row must still name its own line's time, interface and identifier, in order.
TEST_F(DecodeCliTest, ALongLogKeepsEachRowsTimeAndInterfaceAcrossBatchesAndInterfaceRuns)
{
    std::string log;
    std::vector<std::string> expected; // "time,interface,id" of each radar line
    const char* const interfaces[] = {"can0", "vcan12", "x"};
    int interface = 0;
    int runLeft = 1;
    for (int i = 0; i < 50'000; ++i) {
        if (--runLeft == 0) {
            interface = (interface + 1) % 3;
            runLeft = i % 7 == 0 ? 1 : 1 + (i * 7919) % 6000;
        }
        char time[32];
        std::snprintf(time, sizeof time, "%d.%06d", 1700000000 + i / 1000, (i % 1000) * 1000);
        char id[8];
        std::snprintf(id, sizeof id, "3%d%d", 1 + i % 9, i % 8 == 0 ? 0 : 1 + i % 3);
        const std::string name = interfaces[interface];
        // Most lines as candump writes them; some with tabs, a direction or a CR, as other writers do.
        const char* const spacing = i % 101 == 0 ? "\t" : " ";
        const char* const ending = i % 53 == 0 ? " R\r\n" : "\n";
        log += std::string("(") + time + ")" + spacing + name + spacing + id + "#288A2488943CB400" + ending;
        expected.push_back(std::string(time) + "," + name + ",0x" + id);
        if (i % 9973 == 0)
            log += "(1.0) can0 00000314#288A2488943CB400\n(1.0) can0 31#00\n"; // extended, and malformed
    }
    const DecodeRun run = decode({writeLog(log).string()});
    EXPECT_EQ(run.status, 2) << run.err; // the malformed lines
    ASSERT_EQ(run.out.size(), 1 + expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const std::vector<std::string> fields = splitFields(run.out[i + 1]);
        ASSERT_GE(fields.size(), 3u) << run.out[i + 1];
        ASSERT_EQ(fields[0] + "," + fields[1] + "," + fields[2], expected[i]) << "row " << i + 1;
    }
}

} // namespace
