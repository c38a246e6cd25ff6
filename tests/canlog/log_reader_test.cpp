// The log reader over candump and ASC text, what it refuses as a whole file, and logs written by
// can-utils and python-can themselves (when they are installed).

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "canlog/candump_writer.h" // formatCandumpLine renders what was read
#include "canlog/log_reader.h"
#include "can_tools.h"
#include "child_process.h"
#include "program_run.h"
#include "temp_dir.h"
#include "wait_until.h"

namespace {

using namespace canlog;

// ASC dates are local time, as their writers take them: the tests fix the zone.
class UtcZone : public ::testing::Environment {
public:
    // Runs once before any test. Setting TZ to UTC0 and calling tzset makes ASC dates, which are
    // read as local time, come out as UTC seconds, so "Nov 14 22:13:20 2023" gives 1700000000.
    void SetUp() override
    {
        ::setenv("TZ", "UTC0", 1);
        ::tzset();
    }
};
// Registration happens during static initialisation; gtest owns the environment, and the pointer
// is kept only so that the call is made.
const auto* const kUtc = ::testing::AddGlobalTestEnvironment(new UtcZone);

struct ReadBack {
    std::vector<std::string> entries;  // each as a candump line, with " R"/" T" when known
    std::vector<std::string> problems; // "<line>: <reason>"; NotALog as "not a log: <text>"
    LogCounts counts;
    std::uint64_t bytesRead = 0;
};

// Renders an entry with the writer's own line format, so expectations can be written as candump
// lines. An entry with no known direction gets no suffix; the candump lines without a trailing R
// or T are an example.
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
    // Malformed results carry their line number. NotALog and Failed are recorded and then end the
    // loop, so each gives exactly one problem line. Any other result that is not Entry is recorded
    // as failed.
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
    // The counters and the byte count are read after the loop, so they cover everything the reader
    // went through up to End or the result that stopped it.
    back.counts = reader.counts();
    back.bytesRead = reader.bytesRead();
    return back;
}

ReadBack readText(const std::string& text)
{
    // The stream is opened read-only on the string's own buffer, which must outlive the read. An
    // empty text is read from /dev/null instead of a zero-sized memory buffer.
    std::FILE* in = text.empty() ? std::fopen("/dev/null", "r") : ::fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    ReadBack back = readAll(in);
    std::fclose(in);
    return back;
}

// Goes through LogSource, as the compressed and capture tests below do. A failed open becomes a
// test failure and an empty ReadBack.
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

// One log text with every entry it must give and every problem as "line: reason". The entry count
// and the malformed count are checked against the sizes of the two lists, not against the numbers
// stored in counts.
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
    // In the first row, 9 lines give 5 entries, 1 CAN FD frame and 1 error frame; the comment and
    // the blank line count only as lines.
    EXPECT_EQ(back.counts.lines, c.counts.lines);
    EXPECT_EQ(back.counts.entries, c.entries.size());
    EXPECT_EQ(back.counts.canFdFrames, c.counts.canFdFrames);
    EXPECT_EQ(back.counts.errorFrames, c.counts.errorFrames);
    EXPECT_EQ(back.counts.otherEvents, c.counts.otherEvents);
    EXPECT_EQ(back.counts.malformedLines, c.problems.size());
    // The whole text must have been consumed, final line end included.
    EXPECT_EQ(back.bytesRead, c.log.size());
}

// A seek index keeps each entry's read point: a reader made from one reads on to the same entries,
// whatever the headers before it said (ASC's relative times, TRC's columns).
TEST_P(LogFormats, ReadingOnFromAnEntrysPointGivesTheEntriesFromThereOn)
{
    const FormatCase& c = GetParam();
    MemorySource whole(c.log);
    LogReader reader(whole);
    std::vector<ReadPoint> points;
    // One full pass collects each entry's ReadPoint, stopping on NotALog or Failed just as readAll
    // does.
    for (ReadResult result; (result = reader.next()) != ReadResult::End && result != ReadResult::NotALog
                            && result != ReadResult::Failed;) {
        if (result == ReadResult::Entry)
            points.push_back(reader.entryPoint());
    }
    ASSERT_EQ(points.size(), c.entries.size());
    for (std::size_t k = 0; k < points.size(); ++k) {
        // The reader for entry k sees only the text from its offset on, with the header lines
        // gone. It must still give entries k to the end. In the relative ASC row, for example, k =
        // 2 gives only the 312 frame, at 1700000010.100000.
        MemorySource rest(std::string_view(c.log).substr(points[k].offset));
        LogReader from(rest, points[k]);
        std::vector<std::string> entries;
        // Problems are not stopped on here, and only entries are compared.
        for (ReadResult result; (result = from.next()) != ReadResult::End && result != ReadResult::Failed;) {
            if (result == ReadResult::Entry)
                entries.push_back(rendered(from.entry()));
        }
        EXPECT_EQ(entries, std::vector<std::string>(c.entries.begin() + static_cast<std::ptrdiff_t>(k), c.entries.end()))
            << "from entry " << k;
    }
}

// A date read in UTC as 1700000000, with absolute time stamps, so an ASC line at 0.000100 becomes
// 1700000000.000100.
const std::string kAscHeader = "date Tue Nov 14 22:13:20 2023\n"
                               "base hex  timestamps absolute\n"
                               "no internal events logged\n";

// In AscAsLog2ascWritesIt, three header lines and seven frame lines make 10 lines. The ErrorFrame
// line counts as an error frame and the 9-byte CANFD line as CAN FD, which leaves five entries,
// each with the channel number as interface and R or T. In AscRelativeDecimalTimeStampsAddUp the
// relative times add up (0.1 + 0.00025 + 0.01 = 0.11025), the Statistic line counts as an event,
// and decimal 784 shows as 310. The limit row accepts a line of exactly kMaxLogLineBytes and
// reports the line one byte longer.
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
    FormatCase{"AscCanfdLinesOfClassicFramesAsLog2ascDashFWritesThem",
        kAscHeader +
        "   0.000000 CANFD   1 Rx        310                                   0 0 8  8 28 8A 24 88 94 3C B4 00   130000  130        0 0 0 0 0 0\n"
        "   0.000100 CANFD   2 Tx        314                                   0 0 3  3 28 8A 24   130000  130        0 0 0 0 0 0\n"
        "   0.100200 CANFD   1 Rx   18FF0314x                                  0 0 8  8 28 8A 24 88 94 3C B4 00   130000  130        0 0 0 0 0 0\n"
        "   0.200300 CANFD   1 Rx        311                                   0 0 0  0   130000  130       10 0 0 0 0 0\n"
        "   0.200400 CANFD   1 Rx        311  EngineData                       0 0 3  0   130000  130       10 0 0 0 0 0\n"
        "   0.249900 CANFD   1 Rx        312                                   1 0 9  9 01 02 03 04 05 06 07 08 09   130000  130     3000 0 0 0 0 0\n"
        "   0.250000 CANFD   1 Rx        312                                   0 0 9 12 01 02 03 04 05 06 07 08 09 0A 0B 0C   130000  130     1000 0 0 0 0 0\n"
        "   0.260000 CANFD   1 Rx        313                                   0 0 8  8 01 02 03   130000  130\n"
        "   0.270000 CANFD   1 Rx        313                                   0 0 9  9 01 02 03 04 05 06 07 08 09   130000  130        0 0 0 0 0 0\n",
        {"(1700000000.000000) 1 310#288A2488943CB400 R", "(1700000000.000100) 2 314#288A24 T",
         "(1700000000.100200) 1 18FF0314#288A2488943CB400 R", "(1700000000.200300) 1 311#R R",
         "(1700000000.200400) 1 311#R3 R"},
        {"11: fewer fields than the data length and the flags need", "12: a classic frame of more than 8 data bytes"},
        {12, 0, 2, 0, 0, 0}},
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
    FormatCase{"AscRelativeTimesStartAgainInEachTriggerBlock",
        "base hex  timestamps relative\n"
        "Begin Triggerblock Tue Nov 14 10:13:20.000 PM 2023\n"
        " 0.100000 1  310             Rx   d 1 01\n"
        " 0.100000 1  311             Rx   d 1 02\n"
        "End TriggerBlock\n"
        "Begin Triggerblock Tue Nov 14 10:13:30.000 PM 2023\n"
        " 0.100000 1  312             Rx   d 1 03\n"
        "End TriggerBlock\n",
        {"(1700000000.100000) 1 310#01 R", "(1700000000.200000) 1 311#02 R", "(1700000010.100000) 1 312#03 R"},
        {}, {8, 0, 0, 0, 0, 0}},
    FormatCase{"AscTwelveAmIsMidnightAndTwelvePmIsNoon",
        "base hex  timestamps absolute\n"
        "Begin Triggerblock Tue Nov 14 12:13:20.000 am 2023\n"
        " 0.000000 1  310             Rx   d 1 01\n"
        "End TriggerBlock\n"
        "Begin Triggerblock Tue Nov 14 12:13:20.000 PM 2023\n"
        " 0.000000 1  310             Rx   d 1 02\n"
        "End TriggerBlock\n",
        {"(1699920800.000000) 1 310#01 R", "(1699964000.000000) 1 310#02 R"}, {}, {7, 0, 0, 0, 0, 0}},
    FormatCase{"NineUnknownLinesThenAFrameAreALogWithNineBadLines",
        "hello\nhello\nhello\nhello\nhello\nhello\nhello\nhello\nhello\n(1700000000.000100) can0 310#00\n",
        {"(1700000000.000100) can0 310#00"},
        {"1: expected a time stamp in parentheses at the start", "2: expected a time stamp in parentheses at the start",
         "3: expected a time stamp in parentheses at the start", "4: expected a time stamp in parentheses at the start",
         "5: expected a time stamp in parentheses at the start", "6: expected a time stamp in parentheses at the start",
         "7: expected a time stamp in parentheses at the start", "8: expected a time stamp in parentheses at the start",
         "9: expected a time stamp in parentheses at the start"},
        {10, 0, 0, 0, 0, 0}},
    FormatCase{"ALineOfExactlyTheLimitIsReadOneByteMoreIsSkipped",
        "(1700000000.000100) can0 310#01\n#" + std::string(kMaxLogLineBytes - 1, 'x') + "\n#"
            + std::string(kMaxLogLineBytes, 'x') + "\n(1700000000.000200) can0 310#02\n",
        {"(1700000000.000100) can0 310#01", "(1700000000.000200) can0 310#02"},
        {"3: longer than 65536 bytes"}, {4, 0, 0, 0, 0, 0}},
    FormatCase{"Trc21AsPcanViewWritesIt",
        ";$FILEVERSION=2.1\n"
        ";$STARTTIME=45244.5\n"
        ";$COLUMNS=N,O,T,B,I,d,R,L,D\n"
        ";\n"
        ";   Message   Time    Type    ID     Rx/Tx\n"
        ";---+-- ------+------ +- +- --+----- +- +- +--- +- -- -- -- -- -- -- --\n"
        "      1      1059.900 DT 1      0310 Rx -  8    28 8A 24 88 94 3C B4 00\n"
        "      2      1060.100 RR 2      0311 Tx -  3\n"
        "      3      1061.000 DT 1  18FF0314 Rx -  2    01 02\n"
        "      4      1062.000 FD 1      0312 Rx -  9    01 02 03 04 05 06 07 08 09 0A 0B 0C\n"
        "      5      1063.000 ER 1      -    Rx -  5    04 00 08 00 00\n"
        "      6      1064.000 ST 1      -    Rx -  4    00 00 00 04\n"
        "      7      1065.000 DT 1      0313 Rx -  2    01\n",
        {"(1699963201.059900) 1 310#288A2488943CB400 R", "(1699963201.060100) 2 311#R3 T",
         "(1699963201.061000) 1 18FF0314#0102 R"},
        {"13: fewer data bytes than the length says"}, {13, 0, 1, 1, 1, 0}},
    FormatCase{"Trc11WithRemoteFramesWarningsAndErrors",
        ";$FILEVERSION=1.1\n"
        ";$STARTTIME=45244.5\n"
        ";   Message Number\n"
        ";---+--   ----+----  --+--  ----+---  +  -+ -- -- -- -- -- -- --\n"
        "     1)      1841.0  Rx         0310  8  28 8A 24 88 94 3C B4 00\n"
        "     2)      1841.3  Rx         0311  8  RTR\n"
        "     3)      1842.0  Warng  FFFFFFFF  4  00 00 00 08  BUSHEAVY\n"
        "     4)      1843.0  Error      0001  8  00 00 00 00 00 00 00 00\n"
        "     5)      1844.0  Tx     18FF0314  1  AB\n",
        {"(1699963201.841000) 1 310#288A2488943CB400 R", "(1699963201.841300) 1 311#R8 R",
         "(1699963201.844000) 1 18FF0314#AB T"},
        {}, {9, 0, 0, 1, 1, 0}},
    FormatCase{"Trc10WithoutAVersionLine",
        ";##########################################################################\n"
        ";    Generated by python-can TRCWriter\n"
        ";----+- ---+--- ----+--- + -+ -- -- ...\n"
        "     1)    1841     0310 8 28 8A 24 88 94 3C B4 00\n"
        "     2)    1842 18FF0314 1 AB\n",
        {"(1.841000) 1 310#288A2488943CB400", "(1.842000) 1 18FF0314#AB"}, {}, {5, 0, 0, 0, 0, 0}},
    FormatCase{"EmptyAndOnlyCommentsAreAnEmptyLog", "# nothing recorded\n\n", {}, {}, {2, 0, 0, 0, 0, 0}},
    FormatCase{"CandumpWithAByteOrderMarkReadsItsFirstLine",
        "\xEF\xBB\xBF(1700000000.000100) can0 310#288A2488943CB400\n"
        "(1700000000.000200) can0 \xEF\xBB\xBF" "311#00\n",
        {"(1700000000.000100) can0 310#288A2488943CB400"},
        {"2: identifier is not 3 or 8 hexadecimal digits"}, {2, 0, 0, 0, 0, 0}},
    FormatCase{"AscWithAByteOrderMarkKeepsItsHeader",
        "\xEF\xBB\xBF" + kAscHeader + "   0.000000 1  310             Rx   d 1 28\n",
        {"(1700000000.000000) 1 310#28 R"}, {}, {4, 0, 0, 0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// One input that must be refused as a whole. found is a piece of the single "not a log" message,
// and hint is the advice the same message must also hold; by default that is the python-can
// conversion command.
struct NotALogCase {
    const char* name;
    std::string bytes;
    const char* found; // in the one message
    const char* hint = "python3 -m can.logconvert FILE out.log";
};

void PrintTo(const NotALogCase& c, std::ostream* os) { *os << c.name; }

class NotALog : public ::testing::TestWithParam<NotALogCase> {};

TEST_P(NotALog, GetsOneMessageNamingWhatItIsAndHowToConvert)
{
    const NotALogCase& c = GetParam();
    const ReadBack back = readText(c.bytes);
    EXPECT_TRUE(back.entries.empty());
    ASSERT_EQ(back.problems.size(), 1u) << ::testing::PrintToString(back.problems);
    // Both pieces are searched for within the one problem text, so the wording around them can
    // change without breaking the check.
    EXPECT_NE(back.problems[0].find(std::string("not a log: ") + c.found), std::string::npos) << back.problems[0];
    EXPECT_NE(back.problems[0].find(c.hint), std::string::npos) << back.problems[0];
}

// Builds the input for rows where the number of unknown lines decides the outcome.
std::string repeated(const std::string& line, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += line;
    return text;
}

// Ten unknown lines before the first frame make the whole text not a log, while the nine of
// NineUnknownLines above still read as a log with nine bad lines. Two lines with no frame are
// refused too. Byte strings with NULs are built with explicit lengths so that the NULs are kept.
INSTANTIATE_TEST_SUITE_P(Table, NotALog, ::testing::Values(
    NotALogCase{"Blf", std::string("LOGG\x90\0\0\0\x01\0\0\0", 12) + "(1700000000.000100) can0 310#00\n", "a BLF log"},
    NotALogCase{"Pcap", std::string("\xD4\xC3\xB2\xA1\x02\0\x04\0", 8), "a pcap capture"},
    NotALogCase{"BinaryData", std::string("\x7F" "ELF\x02\x01\x01\0\0\0\n", 11), "binary data (byte 0x7F on line 1)"},
    NotALogCase{"TextOfAnotherKind", repeated("time,id,data\n", 20) + "(1700000000.000100) can0 310#00\n",
                "text of which the first 10 lines"},
    NotALogCase{"AFewLinesOfAnotherKindOnly", "hello\nworld\n", "no line of it is a CAN frame"},
    NotALogCase{"TenLinesOfAnotherKindThenAFrame", repeated("hello\n", 10) + "(1700000000.000100) can0 310#00\n",
                "text of which the first 10 lines"},
    NotALogCase{"CandumpScreenOutput", repeated("  can0  310   [8]  28 8A 24 88 94 3C B4 00\n", 12),
                "text of which the first 10 lines", "candump's screen output: record a log with candump -l"},
    NotALogCase{"CandumpScreenOutputWithTimes", repeated(" (1700000000.000100)  can0  310   [2]  28 8A\n", 3),
                "no line of it is", "candump's screen output"},
    NotALogCase{"SavvyCanCsv", "Time Stamp,ID,Extended,Dir,Bus,LEN,D1,D2\n1700000000000100,00000310,false,Rx,0,2,28,8A\n",
                "no line of it is", "SavvyCAN's CSV: save the frames from SavvyCAN as a Vector ASC log"},
    NotALogCase{"PythonCanCsv", "timestamp,arbitration_id,extended,remote,error,dlc,data\n1700000000.0001,0x310,0,0,0,2,KIo=\n",
                "no line of it is", "python-can's CSV: convert it to a candump -l log first (python-can: python3 -m "
                                    "can.logconvert FILE out.log)"},
    NotALogCase{"Mdf", std::string("MDF     4.10    ", 16) + std::string(64, '\0'), "an MDF log (binary)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LogReader, HandsOutEachFrameAsItsLineArrivesFromAPipeThatStaysOpen)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The write end stays open during the loop, so each next() must return the entry of the line
    // just written instead of waiting for more data or for end of file.
    std::FILE* in = ::fdopen(fds[0], "r");
    LogReader reader(in);
    for (int i = 0; i < 3; ++i) {
        // Line i has time ...00000i and identifier 31i; for example, i = 2 gives
        // "(1700000000.000002) can0 312#00", which matches 0x310 + i.
        const std::string line = "(1700000000.00000" + std::to_string(i) + ") can0 31" + std::to_string(i) + "#00\n";
        ASSERT_EQ(::write(fds[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
        ASSERT_EQ(reader.next(), ReadResult::Entry) << "line " << i << " is there, the pipe still open";
        EXPECT_EQ(reader.entry().frame.id, 0x310u + i);
    }
    ::close(fds[1]);
    // End comes only once the write end has been closed.
    EXPECT_EQ(reader.next(), ReadResult::End);
    // fclose also closes fds[0], because fdopen handed that descriptor to the stream.
    std::fclose(in);
}

// Whether a thread of this process sleeps in the kernel now (state S in /proc).
bool threadIsAsleep(pid_t thread)
{
    // The stat line reads "pid (name) state …". The name can itself contain ')', so the last one
    // is searched for, and the state letter is two characters after it, past the space.
    std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t name = text.rfind(')'); // the state follows the name in parentheses
    // If the stat file cannot be read, the text is empty and the result is false.
    return name != std::string::npos && name + 2 < text.size() && text[name + 2] == 'S';
}

// A program asked to stop while its log is a silent pipe: the request ends the read whether it came
// before the read began or while it waited, with no signal to interrupt it (a signal that came
// just before the read has already been handled then).
TEST(LogReader, AReadOfASilentPipeGivesUpWhenAskedBeforeOrWhileItWaits)
{
    // With true the flag is set before the thread starts, so the read must return at once; with
    // false the reader blocks first and is then woken.
    for (const bool askedBefore : {true, false}) {
        int data[2];
        int wake[2];
        ASSERT_EQ(::pipe(data), 0);
        ASSERT_EQ(::pipe(wake), 0);
        std::atomic<bool> stop{askedBefore};
        DescriptorSource source(data[0]);
        // Ties the flag to the read end of the wake pipe. The data pipe's write end stays open and
        // silent, so nothing else would end the read.
        source.giveUpWhen(stop, wake[0]);
        std::atomic<bool> returned{false};
        std::atomic<pid_t> readerId{0};
        ssize_t got = 0;
        int error = 0;
        std::thread reader([&] {
            // The kernel thread id lets the main thread find this reader under /proc.
            readerId = ::gettid();
            char buffer[16];
            got = source.read(buffer, sizeof buffer);
            // errno is taken right after the call, in the same thread, because it is per thread.
            error = errno;
            returned = true;
        });
        if (!askedBefore) {
            // Asked once the reader sleeps in the kernel, waiting on the pipe.
            ASSERT_TRUE(waitUntil([&] { return readerId.load() != 0 && threadIsAsleep(readerId.load()); }));
            stop = true; // as the stop signals' handler does: the flag, then the descriptor
            ASSERT_EQ(::write(wake[1], "x", 1), 1);
        }
        const bool ended = waitUntil([&] { return returned.load(); });
        // If the read has not ended, closing the write end gives it end of file so join cannot
        // hang; the ended expectation then fails.
        if (!ended)
            ::close(std::exchange(data[1], -1)); // lets the reader go, so that the test can end
        reader.join();
        EXPECT_TRUE(ended) << (askedBefore ? "asked before the read" : "asked while it waited");
        // In both orders the read must give -1 with EINTR, as an interrupted call would, even
        // though no signal is sent.
        EXPECT_EQ(got, -1);
        EXPECT_EQ(error, EINTR);
        // data[1] is -1 if it was closed above, so each descriptor is closed only once.
        for (const int fd : {data[0], data[1], wake[0], wake[1]})
            if (fd >= 0)
                ::close(fd);
    }
}

TEST(LogReader, SourceTellsTheSizeOfAFileAndRefusesAFolder)
{
    TempDir folder;
    const std::string path = folder.write("a.log", "(1.000000) can0 310#00\n");
    LogSource source;
    std::string error;
    ASSERT_TRUE(source.open(path, error)) << error;
    // 23 is the byte length of the single line written, newline included.
    EXPECT_EQ(source.size(), 23);
    EXPECT_EQ(source.name(), path);
    LogSource folderSource;
    EXPECT_FALSE(folderSource.open(folder.path(), error));
    // A folder opens but fails when read, and the message holds the path, the step and the
    // system's text.
    EXPECT_EQ(error, folder.path() + ": cannot read: Is a directory");
    LogSource missing;
    EXPECT_FALSE(missing.open(folder.file("missing.log"), error));
    EXPECT_EQ(error, folder.file("missing.log") + ": cannot open: No such file or directory");
    // "-" stands for standard input.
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

// The frames without time stamps and interface, and the gaps between the time stamps in µs.
struct Shape {
    std::vector<LogFrame> frames;
    // There is one gap fewer than there are frames; for kPlainLog the first gap is 100 µs, from
    // .000100 to .000200.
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
        // Any result other than Entry fails the test with its line. A Malformed line is passed
        // over and reading goes on, while any other result stops the reading.
        if (result != ReadResult::Entry) {
            ADD_FAILURE() << path << ":" << reader.problemLine() << ": " << reader.problem();
            if (result != ReadResult::Malformed)
                break;
            continue;
        }
        // Only differences between times are kept, so a tool with its own time base still matches
        // if the spacing is the same.
        if (!shape.frames.empty())
            shape.gaps.push_back(reader.entry().microseconds - last);
        last = reader.entry().microseconds;
        shape.frames.push_back(reader.entry().frame);
    }
    return shape;
}

// Members are initialised in declaration order, so folder exists before plain.log is written into
// it; each test gets fresh ones.
class WrittenByCanTools : public ::testing::Test {
protected:
    TempDir folder;
    std::string plain = folder.write("plain.log", kPlainLog);

    // Compares frames and gaps, not text, so the interface names, absolute times and line layout a
    // tool chooses do not matter.
    void expectSameAsPlain(const std::string& path)
    {
        const Shape expected = shapeOf(plain);
        const Shape got = shapeOf(path);
        EXPECT_EQ(got.frames, expected.frames) << path;
        EXPECT_EQ(got.gaps, expected.gaps) << path;
    }
};

TEST_F(WrittenByCanTools, CanUtilsLog2ascWithAndWithoutDashFAndBackWithAsc2log)
{
    if (!haveProgram("/usr/bin/log2asc") || !haveProgram("/usr/bin/asc2log"))
        GTEST_SKIP() << "can-utils' log2asc and asc2log are not installed (apt-get install can-utils)";
    const std::string asc = folder.file("can-utils.asc");
    const std::string back = folder.file("asc2log.log");
    ASSERT_EQ(runProgram({"/usr/bin/log2asc", "-I", plain, "-O", asc, "can0"}).status, 0);
    ASSERT_EQ(runProgram({"/usr/bin/asc2log", "-I", asc, "-O", back}).status, 0);
    const std::string fdSyntax = folder.file("can-utils-f.asc"); // every frame as a CANFD line
    ASSERT_EQ(runProgram({"/usr/bin/log2asc", "-f", "-I", plain, "-O", fdSyntax, "can0"}).status, 0);
    // The -f output must really use CANFD lines; otherwise this would only repeat the plain ASC
    // case.
    ASSERT_NE(readWholeFile(fdSyntax).find(" CANFD "), std::string::npos);
    expectSameAsPlain(fdSyntax);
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
    // The script converts the first argument into each later one, with can.Logger choosing the
    // format from the file suffix.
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

// Compressed by the tools themselves and by python-can's own gzip writer: told by the content, not
// the name, and read as the plain log, also when members are concatenated.
TEST_F(WrittenByCanTools, GzipXzAndZstdLogsReadAsThePlainLog)
{
    std::vector<std::string> compressed;
    // A missing tool is passed over, and the test is skipped only when none of the four sources
    // produced a file.
    for (const char* tool : {"gzip", "xz", "zstd"}) {
        if (!haveProgram((std::string("/usr/bin/") + tool).c_str()))
            continue;
        compressed.push_back(folder.file(std::string("plain-") + tool + ".bin"));
        // sh -c passes the two paths as $1 and $2 instead of pasting them into the command text;
        // "sh" fills $0.
        const ProgramRun run = runProgram({"/bin/sh", "-c", std::string(tool) + " -c < \"$1\" > \"$2\"", "sh", plain,
                                           compressed.back()});
        ASSERT_EQ(run.status, 0) << tool << ": " << run.err;
    }
    if (havePythonCan()) {
        compressed.push_back(folder.file("python-can.log.gz"));
        const ProgramRun run = runPythonCan("import can, sys\n"
                                            "with can.LogReader(sys.argv[1]) as reader, can.Logger(sys.argv[2]) as writer:\n"
                                            "    for message in reader:\n"
                                            "        writer.on_message_received(message)\n",
                                            {plain, compressed.back()});
        ASSERT_EQ(run.status, 0) << run.err;
    }
    if (compressed.empty())
        GTEST_SKIP() << "neither gzip, xz, zstd nor python-can is installed (scripts/setup)";
    for (const std::string& path : compressed)
        expectSameAsPlain(path);

    // Two members in one file (cat a.gz b.gz, xz and zstd alike) are the two logs one after the other.
    for (const std::string& path : compressed) {
        const std::string twice = path + ".twice";
        const std::string bytes = readWholeFile(path);
        // folder.write takes a name relative to the folder, so the folder path and the separator
        // are cut from the full path.
        folder.write(twice.substr(folder.path().size() + 1), bytes + bytes);
        // Double the entries; for the five lines of kPlainLog that is 10.
        EXPECT_EQ(readFile(twice).entries.size(), 2 * readFile(plain).entries.size()) << twice;
    }
}

// A cut-off or damaged compressed log is read up to the damage and then fails with what was wrong,
// never passes for a shorter whole log.
TEST(CompressedLogs, CutOffAndCorruptDataFailWithTheReason)
{
    if (!haveProgram("/usr/bin/gzip") || !haveProgram("/usr/bin/xz") || !haveProgram("/usr/bin/zstd"))
        GTEST_SKIP() << "gzip, xz and zstd are needed (scripts/setup)";
    TempDir folder;
    std::string plain;
    // 2000 distinct lines: reading everything would give 2000 entries, so fewer than 2000 shows
    // the read stopped at the damage.
    for (int i = 0; i < 2000; ++i)
        plain += "(1700000000." + std::to_string(100000 + i) + ") can0 310#288A2488943CB400\n";
    const std::string path = folder.write("plain.log", plain);
    for (const char* tool : {"gzip", "xz", "zstd"}) {
        const std::string packed = folder.file(std::string("packed.") + tool);
        ASSERT_EQ(runProgram({"/bin/sh", "-c", std::string(tool) + " -c < \"$1\" > \"$2\"", "sh", path, packed}).status, 0);
        const std::string bytes = readWholeFile(packed);
        std::string damaged = bytes;
        // XOR with 0x55 changes the middle byte whatever its value was.
        damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x55);
        const struct {
            const char* what;
            std::string bytes;
            const char* reason;
        } cases[] = {
            {"cut off", bytes.substr(0, bytes.size() * 2 / 3), "data is cut off (the file ends inside it)"},
            {"damaged", damaged, "data is corrupt"},
        };
        for (const auto& c : cases) {
            const ReadBack back = readFile(folder.write("bad.bin", c.bytes));
            ASSERT_FALSE(back.problems.empty()) << tool << " " << c.what;
            // The last problem names the tool; for xz it starts "failed: the xz data is ".
            EXPECT_TRUE(back.problems.back().starts_with("failed: the " + std::string(tool) + " data is "))
                << back.problems.back();
            EXPECT_NE(back.problems.back().find(c.reason), std::string::npos) << tool << " " << c.what << ": "
                                                                               << back.problems.back();
            EXPECT_LT(back.entries.size(), 2000u);
        }
    }
}

// python-can's TRC writer keeps no remote frames (it writes them as data of length 0): its log is
// compared with a plain log of data frames.
TEST_F(WrittenByCanTools, PythonCanTrc)
{
    if (!havePythonCan())
        GTEST_SKIP() << "python-can is not installed for /usr/bin/python3 (apt-get install python3-can)";
    // Replaces plain for this test only; expectSameAsPlain then compares with data-only.log, whose
    // 123 frame is an extended one with no data.
    plain = folder.write("data-only.log", "(1700000000.000100) can0 310#288A2488943CB400\n"
                                          "(1700000000.000200) can0 314#288A24\n"
                                          "(1700000000.100300) can0 18FF0314#288A2488943CB400\n"
                                          "(1700000000.100400) can0 00000123#\n"
                                          "(1700000000.250000) can0 312#0102030405060708\n");
    const std::string trc = folder.file("python-can.trc");
    const ProgramRun run = runProgram({"/usr/bin/python3", "-m", "can.logconvert", plain, trc});
    ASSERT_EQ(run.status, 0) << run.err;
    expectSameAsPlain(trc);
}

// python-can's BLF: zlib containers of 128 KiB, objects running on from one into the next.
TEST_F(WrittenByCanTools, PythonCanBlfAcrossSeveralContainers)
{
    if (!havePythonCan())
        GTEST_SKIP() << "python-can is not installed for /usr/bin/python3 (apt-get install python3-can)";
    std::string many;
    for (int i = 0; i < 6000; ++i) {
        char line[80];
        // Line i has time 100 + 37·i µs, alternates between can0 and can1, uses id 0x310 + i % 16,
        // and takes its first and last data bytes from i. For example, i = 1 gives
        // "(1700000000.000137) can1 311#018A2488943CB401".
        std::snprintf(line, sizeof line, "(1700000000.%06d) can%d %03X#%02X8A2488943CB4%02X\n", 100 + i * 37, i % 2,
                      0x310 + i % 16, i & 0xFF, i % 7);
        many += line;
    }
    for (const std::string& source : {plain, folder.write("many.log", many)}) {
        const std::string blf = source + ".blf";
        const ProgramRun run = runProgram({"/usr/bin/python3", "-m", "can.logconvert", source, blf});
        ASSERT_EQ(run.status, 0) << run.err;
        const Shape expected = shapeOf(source);
        const Shape got = shapeOf(blf);
        EXPECT_EQ(got.frames, expected.frames) << blf;
        EXPECT_EQ(got.gaps, expected.gaps) << blf;
    }
    // Each interface a BLF channel of its own (python-can numbers can0 as 1).
    const ReadBack back = readFile(folder.file("many.log.blf"));
    ASSERT_EQ(back.entries.size(), 6000u);
    // Entry 0 came from can0 (i = 0) and entry 1 from can1, so they show as channels 1 and 2, with
    // ids 310 and 311.
    EXPECT_NE(back.entries[0].find(") 1 310#"), std::string::npos) << back.entries[0];
    EXPECT_NE(back.entries[1].find(") 2 311#"), std::string::npos) << back.entries[1];
}

// Captures as Wireshark and tcpdump save them on a SocketCAN interface (link type 227; the
// identifier in network byte order, the rest little-endian here). No tool of ours writes them, so
// the bytes are laid out by hand.
struct CaptureBytes {
    std::string bytes;
    void u8(unsigned v) { bytes += static_cast<char>(v); }
    // Both helpers append little-endian, so u32(0x00040002) gives 02 00 04 00.
    void u16(unsigned v) { u8(v & 0xFF); u8(v >> 8 & 0xFF); }
    void u32(std::uint32_t v) { u16(v & 0xFFFF); u16(v >> 16); }
    // Lays out one record: the 4-byte id high byte first, a length byte equal to the number of
    // data bytes given, a byte that is 0x04 for records longer than 16 bytes, two zero bytes, then
    // the data cut or zero-padded to size - 8. So size 16 carries 8 data bytes and size 72 carries
    // 64.
    void canFrame(std::uint32_t id, std::vector<std::uint8_t> data, std::size_t size = 16)
    {
        for (int shift = 24; shift >= 0; shift -= 8)
            u8(id >> shift & 0xFF);
        u8(static_cast<unsigned>(data.size()));
        u8(size > 16 ? 0x04 : 0);
        u16(0);
        data.resize(size - 8);
        bytes.append(data.begin(), data.end());
    }
};

TEST(Captures, PcapAndPcapngOfSocketCanFramesReadAsTheirFrames)
{
    TempDir folder;
    const struct {
        std::uint32_t id;
        std::vector<std::uint8_t> data;
        // The size of the whole record: 16 for a classic frame, and 72 for the one that must be
        // counted as CAN FD.
        std::size_t size;
    } frames[] = {{0x310, {0x28, 0x8A}, 16},
                  {0x80000000u | 0x18FF0314, {0xAB}, 16},
                  {0x40000000u | 0x311, {}, 16},
                  {0x20000004u, {0, 0x0C, 0, 0, 0, 0, 0, 0}, 16},
                  {0x312, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 72}};
    CaptureBytes pcap;
    // Six 32-bit header words, the last being the link type: 227 here and 1 in the ethernet
    // capture below, whose refusal message names it.
    for (std::uint32_t v : {0xA1B2C3D4u, 0x00040002u, 0u, 0u, 0xFFFFu, 227u})
        pcap.u32(v);
    CaptureBytes pcapng;
    // The block length, 28, is written both at the start and at the end, as it is for the
    // interface blocks (40) and the packet blocks (total) below.
    pcapng.u32(0x0A0D0D0A), pcapng.u32(28), pcapng.u32(0x1A2B3C4D), pcapng.u32(1), pcapng.u32(0xFFFFFFFF),
        pcapng.u32(0xFFFFFFFF), pcapng.u32(28);
    for (const char* name : {"vcan0", "vcan1"}) { // if_name, and nanoseconds for the second
        pcapng.u32(1), pcapng.u32(40), pcapng.u16(227), pcapng.u16(0), pcapng.u32(0);
        // The five-letter name is padded with three NULs to eight bytes.
        pcapng.u16(2), pcapng.u16(5), pcapng.bytes += std::string(name) + std::string(3, '\0');
        pcapng.u16(9), pcapng.u16(1), pcapng.u8(name[4] == '0' ? 6 : 9), pcapng.u8(0), pcapng.u16(0);
        pcapng.u32(40);
    }
    // Frames are 1000 µs apart starting at …000100, which gives .000100, .001100 and .002100 in
    // the entries.
    std::int64_t time = 1700000000000100;
    for (std::size_t i = 0; i < std::size(frames); ++i, time += 1000) {
        // pcap stores seconds and microseconds separately: 1700000000 and 100 for the first frame.
        pcap.u32(static_cast<std::uint32_t>(time / 1000000)), pcap.u32(time % 1000000);
        pcap.u32(static_cast<std::uint32_t>(frames[i].size)), pcap.u32(static_cast<std::uint32_t>(frames[i].size));
        pcap.canFrame(frames[i].id, frames[i].data, frames[i].size);
        // Even frames go to interface 0 with stamps in µs, and odd frames to interface 1 in ns, so
        // both read as the same times; frame 1 at 1700000000001100 µs is written as
        // 1700000000001100000.
        const std::uint64_t stamp = i % 2 == 0 ? static_cast<std::uint64_t>(time) : static_cast<std::uint64_t>(time) * 1000;
        // Seven words come before the record and one after it, so a 16-byte frame makes a 48-byte
        // block.
        const auto total = static_cast<std::uint32_t>(32 + frames[i].size);
        pcapng.u32(6), pcapng.u32(total), pcapng.u32(static_cast<std::uint32_t>(i % 2));
        pcapng.u32(static_cast<std::uint32_t>(stamp >> 32)), pcapng.u32(static_cast<std::uint32_t>(stamp));
        pcapng.u32(static_cast<std::uint32_t>(frames[i].size)), pcapng.u32(static_cast<std::uint32_t>(frames[i].size));
        pcapng.canFrame(frames[i].id, frames[i].data, frames[i].size);
        pcapng.u32(total);
    }
    const ReadBack fromPcap = readFile(folder.write("bench.pcap", pcap.bytes));
    // Three of the five frames are entries. The 0x20000004 frame and the 72-byte frame are counted
    // instead, and the ids with 0x80000000 and 0x40000000 set render as an 8-digit id and as #R.
    EXPECT_EQ(fromPcap.entries, (std::vector<std::string>{"(1700000000.000100) can0 310#288A",
                                                          "(1700000000.001100) can0 18FF0314#AB",
                                                          "(1700000000.002100) can0 311#R"}));
    EXPECT_EQ(fromPcap.problems, std::vector<std::string>{});
    EXPECT_EQ(fromPcap.counts.errorFrames, 1u);
    EXPECT_EQ(fromPcap.counts.canFdFrames, 1u);
    const ReadBack fromPcapng = readFile(folder.write("bench.pcapng", pcapng.bytes));
    // pcapng entries take their interface from each block's if_name, alternating between vcan0 and
    // vcan1.
    EXPECT_EQ(fromPcapng.entries, (std::vector<std::string>{"(1700000000.000100) vcan0 310#288A",
                                                            "(1700000000.001100) vcan1 18FF0314#AB",
                                                            "(1700000000.002100) vcan0 311#R"}));
    EXPECT_EQ(fromPcapng.counts.errorFrames, 1u);
    EXPECT_EQ(fromPcapng.counts.canFdFrames, 1u);

    CaptureBytes ethernet;
    for (std::uint32_t v : {0xA1B2C3D4u, 0x00040002u, 0u, 0u, 0xFFFFu, 1u})
        ethernet.u32(v);
    const ReadBack wrong = readFile(folder.write("eth.pcap", ethernet.bytes));
    ASSERT_EQ(wrong.problems.size(), 1u);
    // The whole message is compared, link type and advice included.
    EXPECT_EQ(wrong.problems[0], "failed: a pcap capture of link type 1, not of SocketCAN frames (227): capture on "
                                 "the CAN interface itself");
}

// A BLF file cut off, or damaged inside a container, reads up to the damage and fails with where.
TEST(BlfLogs, DamageEndsTheReadingWithWhatAndWhere)
{
    if (!havePythonCan())
        GTEST_SKIP() << "python-can is not installed for /usr/bin/python3 (apt-get install python3-can)";
    TempDir folder;
    std::string log;
    for (int i = 0; i < 100; ++i)
        log += "(1700000000." + std::to_string(100000 + i) + ") can0 310#288A2488943CB400\n";
    const std::string plain = folder.write("plain.log", log);
    const std::string blf = folder.file("good.blf");
    ASSERT_EQ(runProgram({"/usr/bin/python3", "-m", "can.logconvert", plain, blf}).status, 0);
    const std::string bytes = readWholeFile(blf);
    std::string damaged = bytes;
    // Three damages: one byte flipped 20 bytes from the end, the last 50 bytes cut off, and only
    // the first 100 bytes kept.
    damaged[bytes.size() - 20] = static_cast<char>(damaged[bytes.size() - 20] ^ 0x5A);
    const struct {
        const char* what;
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"cut off", bytes.substr(0, bytes.size() - 50), "BLF data is damaged at byte "},
        {"damaged", damaged, "a container that does not inflate"},
        {"header only", bytes.substr(0, 100), "the file header is cut off"},
    };
    for (const auto& c : cases) {
        const ReadBack back = readFile(folder.write("bad.blf", c.bytes));
        ASSERT_FALSE(back.problems.empty()) << c.what;
        // Each case must end in a failure and must not pass for a shorter whole log. The reason is
        // matched only as a piece, so the byte offset after "damaged at byte" is not checked.
        EXPECT_TRUE(back.problems.back().starts_with("failed: ")) << back.problems.back();
        EXPECT_NE(back.problems.back().find(c.reason), std::string::npos) << c.what << ": " << back.problems.back();
    }
}

} // namespace
