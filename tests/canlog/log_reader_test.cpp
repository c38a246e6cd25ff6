// The log reader over candump and ASC text, what it refuses as a whole file, and logs written by
// can-utils and python-can themselves (when they are installed).

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "canlog/candump_writer.h" // formatCandumpLine renders what was read
#include "canlog/log_reader.h"
#include "child_process.h"
#include "program_run.h"
#include "temp_dir.h"

namespace {

using namespace canlog;

// ASC dates are local time, as their writers take them: the tests fix the zone.
class UtcZone : public ::testing::Environment {
public:
    void SetUp() override
    {
        ::setenv("TZ", "UTC0", 1);
        ::tzset();
    }
};
const auto* const kUtc = ::testing::AddGlobalTestEnvironment(new UtcZone);

struct ReadBack {
    std::vector<std::string> entries;  // each as a candump line, with " R"/" T" when known
    std::vector<std::string> problems; // "<line>: <reason>"; NotALog as "not a log: <text>"
    LogCounts counts;
    std::uint64_t bytesRead = 0;
};

std::string rendered(const LogEntry& entry)
{
    std::string line = formatCandumpLine(entry.microseconds, entry.interface, entry.frame);
    if (entry.direction == Direction::Received)
        line += " R";
    else if (entry.direction == Direction::Transmitted)
        line += " T";
    return line;
}

template <typename Input>
ReadBack readAll(Input& in)
{
    ReadBack back;
    LogReader reader(in);
    for (ReadResult result; (result = reader.next()) != ReadResult::End;) {
        if (result == ReadResult::Entry)
            back.entries.push_back(rendered(reader.entry()));
        else if (result == ReadResult::Malformed)
            back.problems.push_back(std::to_string(reader.problemLine()) + ": " + reader.problem());
        else if (result == ReadResult::NotALog)
            back.problems.push_back("not a log: " + reader.problem());
        else
            back.problems.push_back("failed: " + reader.problem());
        if (result == ReadResult::NotALog || result == ReadResult::Failed)
            break;
    }
    back.counts = reader.counts();
    back.bytesRead = reader.bytesRead();
    return back;
}

ReadBack readText(const std::string& text)
{
    std::FILE* in = text.empty() ? std::fopen("/dev/null", "r") : ::fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    ReadBack back = readAll(in);
    std::fclose(in);
    return back;
}

ReadBack readFile(const std::string& path)
{
    LogSource source;
    std::string error;
    if (!source.open(path, error)) {
        ADD_FAILURE() << error;
        return {};
    }
    return readAll(source.bytes());
}

struct FormatCase {
    const char* name;
    std::string log;
    std::vector<std::string> entries;
    std::vector<std::string> problems;
    LogCounts counts; // lines, entries, FD, error, events, malformed
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class LogFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(LogFormats, ReadEveryFrameReportEveryBadLineCountTheRest)
{
    const FormatCase& c = GetParam();
    const ReadBack back = readText(c.log);
    EXPECT_EQ(back.entries, c.entries);
    EXPECT_EQ(back.problems, c.problems);
    EXPECT_EQ(back.counts.lines, c.counts.lines);
    EXPECT_EQ(back.counts.entries, c.entries.size());
    EXPECT_EQ(back.counts.canFdFrames, c.counts.canFdFrames);
    EXPECT_EQ(back.counts.errorFrames, c.counts.errorFrames);
    EXPECT_EQ(back.counts.otherEvents, c.counts.otherEvents);
    EXPECT_EQ(back.counts.malformedLines, c.problems.size());
    EXPECT_EQ(back.bytesRead, c.log.size());
}

const std::string kAscHeader = "date Tue Nov 14 22:13:20 2023\n"
                               "base hex  timestamps absolute\n"
                               "no internal events logged\n";

INSTANTIATE_TEST_SUITE_P(Table, LogFormats, ::testing::Values(
    FormatCase{"CandumpWithDirectionsCommentsFdAndErrorFrames",
        "# recorded on the bench\n"
        "\n"
        "(1700000000.000100) can0 310#288A2488943CB400\n"
        "(1700000000.000200) can0 314#288A24 R\n"
        "(1700000000.100300) can1 18FF0314#288A2488943CB400 T\r\n"
        "(1700000000.200400) can0 310#R\n"
        "(1700000000.200500) can0 00000310#R8 R\n"
        "(1700000000.300600) can0 20000004#0004000000000000\n"
        "(1700000000.300700) can0 314##1288A2488943CB40011 R\n",
        {"(1700000000.000100) can0 310#288A2488943CB400", "(1700000000.000200) can0 314#288A24 R",
         "(1700000000.100300) can1 18FF0314#288A2488943CB400 T", "(1700000000.200400) can0 310#R",
         "(1700000000.200500) can0 00000310#R8 R"},
        {}, {9, 0, 1, 1, 0, 0}},
    FormatCase{"CandumpBadLinesNamedByNumberTheRestRead",
        "not a candump line\n"
        "(1700000000.000100) can0 310#288A2488943CB400\n"
        "(1700000000.000200) can0 310#288 R\n"
        "(1700000000.000300) can0 310#00 X\n"
        "0.000400 1  310             Rx   d 1 00\n"
        "(1700000000.000500) can0 311#00\n",
        {"(1700000000.000100) can0 310#288A2488943CB400", "(1700000000.000500) can0 311#00"},
        {"1: expected a time stamp in parentheses at the start",
         "3: data is not up to 8 bytes of hexadecimal digit pairs", "4: unexpected text after the frame",
         "5: expected a time stamp in parentheses at the start"},
        {6, 0, 0, 0, 0, 0}},
    FormatCase{"AscAsLog2ascWritesIt",
        kAscHeader +
        "   0.000000 1  310             Rx   d 8 28 8A 24 88 94 3C B4 00\n"
        "   0.000100 1  314             Rx   d 3 28 8A 24\n"
        "   0.100200 2  18FF0314x       Tx   d 8 28 8A 24 88 94 3C B4 00\n"
        "   0.200300 1  310             Rx   r 0\n"
        "   0.200400 1  310             Rx   r 8\n"
        "   0.300500 1  ErrorFrame\n"
        "   0.300600 CANFD   1 Rx        314                                   1 0 9  9 28 8A 24 88 94 3C B4 00 11   130000  130     3000 0 0 0 0 0\n",
        {"(1700000000.000000) 1 310#288A2488943CB400 R", "(1700000000.000100) 1 314#288A24 R",
         "(1700000000.100200) 2 18FF0314#288A2488943CB400 T", "(1700000000.200300) 1 310#R R",
         "(1700000000.200400) 1 310#R8 R"},
        {}, {10, 0, 1, 1, 0, 0}},
    FormatCase{"AscAsPythonCanWritesItWithTriggerBlockAndEvents",
        "date Sun Dec 13 12:46:38.125 AM 2026\n"
        "base hex  timestamps absolute\n"
        "internal events logged\n"
        "// version 9.0.0\n"
        "Begin Triggerblock Tue Nov 14 10:13:20.500 PM 2023\n"
        " 0.000000 Start of measurement\n"
        " 0.000000 1  310             Rx   d 8 28 8A 24 88 94 3C B4 00  Length = 0 BitCount = 0 ID = 784\n"
        " 0.200200 1  310x            Rx   r 8 \n"
        " 0.300200 1  ErrorFrame\n"
        " 0.400200 CANFD   1 Rx       314x                                   0 0 9 12 00 01 02 03 04 05 06 07 08 09 0A 0B        0    0     1000        0        0        0        0        0\n"
        "End TriggerBlock\n",
        {"(1700000000.500000) 1 310#288A2488943CB400 R", "(1700000000.700200) 1 00000310#R8 R"},
        {}, {11, 0, 1, 1, 1, 0}},
    FormatCase{"AscRelativeDecimalTimeStampsAddUp",
        "base dec timestamps relative\n"
        "0.100000 1 784 Rx d 2 40 255\n"
        "0.000250 1 Statistic: D 0 R 0 XD 0 XR 0 E 0 O 0 B 0.00%\n"
        "0.010000 1 785x Tx d 0\n"
        "0.010000 1 785 Rx d 9 1 2\n",
        {"(0.100000) 1 310#28FF R", "(0.110250) 1 00000311# T"},
        {"5: fewer data bytes than the length says"}, {5, 0, 0, 0, 1, 0}},
    FormatCase{"EmptyAndOnlyCommentsAreAnEmptyLog", "# nothing recorded\n\n", {}, {}, {2, 0, 0, 0, 0, 0}},
    FormatCase{"CandumpWithAByteOrderMarkReadsItsFirstLine",
        "\xEF\xBB\xBF(1700000000.000100) can0 310#288A2488943CB400\n"
        "(1700000000.000200) can0 \xEF\xBB\xBF311#00\n",
        {"(1700000000.000100) can0 310#288A2488943CB400"},
        {"2: identifier is not 3 or 8 hexadecimal digits"}, {2, 0, 0, 0, 0, 0}},
    FormatCase{"AscWithAByteOrderMarkKeepsItsHeader",
        "\xEF\xBB\xBF" + kAscHeader + "   0.000000 1  310             Rx   d 1 28\n",
        {"(1700000000.000000) 1 310#28 R"}, {}, {4, 0, 0, 0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

struct NotALogCase {
    const char* name;
    std::string bytes;
    const char* found; // in the one message
};

void PrintTo(const NotALogCase& c, std::ostream* os) { *os << c.name; }

class NotALog : public ::testing::TestWithParam<NotALogCase> {};

TEST_P(NotALog, GetsOneMessageNamingWhatItIsAndHowToConvert)
{
    const NotALogCase& c = GetParam();
    const ReadBack back = readText(c.bytes);
    EXPECT_TRUE(back.entries.empty());
    ASSERT_EQ(back.problems.size(), 1u) << ::testing::PrintToString(back.problems);
    EXPECT_NE(back.problems[0].find(std::string("not a log: ") + c.found), std::string::npos) << back.problems[0];
    EXPECT_NE(back.problems[0].find("python3 -m can.logconvert"), std::string::npos) << back.problems[0];
    EXPECT_NE(back.problems[0].find("asc2log"), std::string::npos) << back.problems[0];
}

std::string repeated(const std::string& line, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += line;
    return text;
}

INSTANTIATE_TEST_SUITE_P(Table, NotALog, ::testing::Values(
    NotALogCase{"Blf", std::string("LOGG\x90\0\0\0\x01\0\0\0", 12) + "(1700000000.000100) can0 310#00\n", "a BLF log"},
    NotALogCase{"Pcap", std::string("\xD4\xC3\xB2\xA1\x02\0\x04\0", 8), "a pcap capture"},
    NotALogCase{"BinaryData", std::string("\x7F" "ELF\x02\x01\x01\0\0\0\n", 11), "binary data (byte 0x7F on line 1)"},
    NotALogCase{"TextOfAnotherKind", repeated("time,id,data\n", 20) + "(1700000000.000100) can0 310#00\n",
                "text of which the first 10 lines"},
    NotALogCase{"AFewLinesOfAnotherKindOnly", "hello\nworld\n", "no line of it is a CAN frame"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LogReader, HandsOutEachFrameAsItsLineArrivesFromAPipeThatStaysOpen)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::FILE* in = ::fdopen(fds[0], "r");
    LogReader reader(in);
    for (int i = 0; i < 3; ++i) {
        const std::string line = "(1700000000.00000" + std::to_string(i) + ") can0 31" + std::to_string(i) + "#00\n";
        ASSERT_EQ(::write(fds[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
        ASSERT_EQ(reader.next(), ReadResult::Entry) << "line " << i << " is there, the pipe still open";
        EXPECT_EQ(reader.entry().frame.id, 0x310u + i);
    }
    ::close(fds[1]);
    EXPECT_EQ(reader.next(), ReadResult::End);
    std::fclose(in);
}

TEST(LogReader, SourceTellsTheSizeOfAFileAndRefusesAFolder)
{
    TempDir folder;
    const std::string path = folder.write("a.log", "(1.000000) can0 310#00\n");
    LogSource source;
    std::string error;
    ASSERT_TRUE(source.open(path, error)) << error;
    EXPECT_EQ(source.size(), 23);
    EXPECT_EQ(source.name(), path);
    LogSource folderSource;
    EXPECT_FALSE(folderSource.open(folder.path(), error));
    EXPECT_EQ(error, folder.path() + ": cannot read: Is a directory");
    LogSource missing;
    EXPECT_FALSE(missing.open(folder.file("missing.log"), error));
    EXPECT_EQ(error, folder.file("missing.log") + ": cannot open: No such file or directory");
    EXPECT_EQ(logNameOf("-"), "(standard input)");
}

// ---------------------------------------------------------------------------------------------
// Logs written by the general CAN tools themselves.

const char* const kPlainLog =
    "(1700000000.000100) can0 310#288A2488943CB400\n"
    "(1700000000.000200) can0 314#288A24\n"
    "(1700000000.100300) can0 18FF0314#288A2488943CB400\n"
    "(1700000000.200400) can0 311#R\n"
    "(1700000000.250000) can0 312#0102030405060708\n";

bool haveProgram(const char* path) { return ::access(path, X_OK) == 0; }

bool havePythonCan()
{
    return haveProgram("/usr/bin/python3") && runProgram({"/usr/bin/python3", "-c", "import can"}).status == 0;
}

// The frames without time stamps and interface, and the gaps between the time stamps in µs.
struct Shape {
    std::vector<LogFrame> frames;
    std::vector<std::int64_t> gaps;
};

Shape shapeOf(const std::string& path)
{
    Shape shape;
    LogSource source;
    std::string error;
    if (!source.open(path, error)) {
        ADD_FAILURE() << error;
        return shape;
    }
    LogReader reader(source.bytes());
    std::int64_t last = 0;
    for (ReadResult result; (result = reader.next()) != ReadResult::End;) {
        if (result != ReadResult::Entry) {
            ADD_FAILURE() << path << ":" << reader.problemLine() << ": " << reader.problem();
            if (result != ReadResult::Malformed)
                break;
            continue;
        }
        if (!shape.frames.empty())
            shape.gaps.push_back(reader.entry().microseconds - last);
        last = reader.entry().microseconds;
        shape.frames.push_back(reader.entry().frame);
    }
    return shape;
}

class WrittenByCanTools : public ::testing::Test {
protected:
    TempDir folder;
    std::string plain = folder.write("plain.log", kPlainLog);

    void expectSameAsPlain(const std::string& path)
    {
        const Shape expected = shapeOf(plain);
        const Shape got = shapeOf(path);
        EXPECT_EQ(got.frames, expected.frames) << path;
        EXPECT_EQ(got.gaps, expected.gaps) << path;
    }
};

TEST_F(WrittenByCanTools, CanUtilsLog2ascAndBackWithAsc2log)
{
    if (!haveProgram("/usr/bin/log2asc") || !haveProgram("/usr/bin/asc2log"))
        GTEST_SKIP() << "can-utils' log2asc and asc2log are not installed (apt-get install can-utils)";
    const std::string asc = folder.file("can-utils.asc");
    const std::string back = folder.file("asc2log.log");
    ASSERT_EQ(runProgram({"/usr/bin/log2asc", "-I", plain, "-O", asc, "can0"}).status, 0);
    ASSERT_EQ(runProgram({"/usr/bin/asc2log", "-I", asc, "-O", back}).status, 0);
    expectSameAsPlain(asc);
    expectSameAsPlain(back); // its lines end in " R"
    EXPECT_NE(readWholeFile(back).find(" R\n"), std::string::npos);
}

TEST_F(WrittenByCanTools, PythonCanAscAndCandumpLogs)
{
    if (!havePythonCan())
        GTEST_SKIP() << "python-can is not installed for /usr/bin/python3 (apt-get install python3-can)";
    const std::string asc = folder.file("python-can.asc");
    const std::string log = folder.file("python-can.log");
    const ProgramRun run = runProgram({"/usr/bin/python3", "-c",
        "import can, sys\n"
        "for out in sys.argv[2:]:\n"
        "    with can.LogReader(sys.argv[1]) as reader, can.Logger(out) as writer:\n"
        "        for message in reader:\n"
        "            writer.on_message_received(message)\n",
        plain, asc, log});
    ASSERT_EQ(run.status, 0) << run.err;
    expectSameAsPlain(asc);
    expectSameAsPlain(log); // its lines end in " R"
    EXPECT_NE(readWholeFile(log).find(" R\n"), std::string::npos);
}

TEST_F(WrittenByCanTools, PythonCanBlfGetsTheOneMessage)
{
    if (!havePythonCan())
        GTEST_SKIP() << "python-can is not installed for /usr/bin/python3 (apt-get install python3-can)";
    const std::string blf = folder.file("python-can.blf");
    const ProgramRun run = runProgram({"/usr/bin/python3", "-m", "can.logconvert", plain, blf});
    ASSERT_EQ(run.status, 0) << run.err;
    const ReadBack back = readFile(blf);
    ASSERT_EQ(back.problems.size(), 1u);
    EXPECT_TRUE(back.problems[0].starts_with("not a log: a BLF log")) << back.problems[0];
}

} // namespace
