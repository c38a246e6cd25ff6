/*
 * Checks how parseCandumpLine sorts a single candump log line into one of three kinds: a standard
 * data frame, a line that is no record, or a malformed line. Every table row is also read with
 * parseCandumpLineInFull, and sameReading must hold between the two readings. Remote, extended,
 * error and CAN FD lines are skipped, as are blank lines. Faults in the time stamp, identifier,
 * data, direction or trailing text make a line malformed. A separate test checks the fields filled
 * in for a short frame.
 */
#include <cstring>
#include <string_view>

#include <gtest/gtest.h>

#include "canlog/candump_line.h"

namespace {

// One table row: the name becomes the test name, the text is parsed exactly as given (line ends
// and embedded NUL bytes included), and kind is the expected class.
struct LineCase {
    const char* name;
    std::string_view text;
    CandumpLineKind kind;
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class CandumpLineKindTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(CandumpLineKindTest, ClassifiesLine)
{
    const LineCase& c = GetParam();
    const CandumpLine line = parseCandumpLine(c.text);
    EXPECT_EQ(line.kind, c.kind) << c.text << " -> " << line.error;
    // A malformed line must carry an error text, and every other kind must have an empty one.
    EXPECT_EQ(line.error.empty(), c.kind != CandumpLineKind::Malformed);
    // The one-pass reading of the common shape and the full one never disagree.
    EXPECT_TRUE(sameReading(line, parseCandumpLineInFull(c.text))) << c.text;
}

// Short aliases, so that each table row fits on one line.
constexpr auto Data = CandumpLineKind::StandardDataFrame;
constexpr auto Skip = CandumpLineKind::NotARecord;
constexpr auto Bad = CandumpLineKind::Malformed;

// The last argument turns row names into test names. NulInside passes an explicit length of 19, so
// the two NUL bytes after the frame are part of the input and not its end. The limit rows are
// decided by single steps: 7FF is accepted but 800 is not, and R8 is accepted but R9 is not.
INSTANTIATE_TEST_SUITE_P(Lines, CandumpLineKindTest,
    ::testing::Values(
        LineCase{"Standard", "(1700000000.123456) can0 314#288A2488943CB400", Data},
        LineCase{"LowerCaseHexAndCrLf", "(1700000000.123456) vcan0 314#288a2488943cb400\r\n", Data},
        LineCase{"NoData", "(1.000001) can0 310#", Data},
        LineCase{"HighestStandardId", "(1.0) can0 7FF#00", Data},
        LineCase{"Remote", "(1.0) can0 314#R", Skip},
        LineCase{"RemoteWithLength", "(1.0) can0 314#R8", Skip},
        LineCase{"RemoteLengthAboveEight", "(1.0) can0 314#R9", Bad},
        LineCase{"RemoteLengthNotADigit", "(1.0) can0 314#RA", Bad},
        LineCase{"Extended", "(1.0) can0 00000314#288A2488943CB400", Skip},
        LineCase{"ErrorFrame", "(1.0) can0 20000004#0004000000000000", Skip},
        LineCase{"CanFd", "(1.0) can0 314##1288A2488943CB40011", Skip},
        LineCase{"Blank", "   \n", Skip},
        LineCase{"NoTimeStamp", "can0 314#00", Bad},
        LineCase{"TimeWithoutFraction", "(1700000000) can0 314#00", Bad},
        LineCase{"TimeNotNumeric", "(17000a0000.1) can0 314#00", Bad},
        LineCase{"NoFrame", "(1.0) can0", Bad},
        LineCase{"NoHash", "(1.0) can0 31400", Bad},
        LineCase{"TwoDigitId", "(1.0) can0 31#00", Bad},
        LineCase{"IdNotHex", "(1.0) can0 3G4#00", Bad},
        LineCase{"IdAboveElevenBits", "(1.0) can0 FFF#00", Bad},
        LineCase{"OddDataDigits", "(1.0) can0 314#288", Bad},
        LineCase{"NineBytes", "(1.0) can0 314#288A2488943CB40011", Bad},
        LineCase{"DataNotHex", "(1.0) can0 314#28XX", Bad},
        LineCase{"TrailingText", "(1.0) can0 314#00 extra", Bad},
        LineCase{"NulInside", std::string_view("(1.0) can0 314#00\0\0", 19), Bad},
        LineCase{"Received", "(1700000000.123456) can0 314#288A2488943CB400 R\n", Data},
        LineCase{"TransmittedCrLf", "(1.5) can1 314#28 T\r\n", Data},
        LineCase{"DirectionAfterTwoBlanks", "(1.5) can1 314#28  R", Data},
        LineCase{"TabsBetweenFields", "(1.5)\tcan1\t314#28", Data},
        LineCase{"LeadingAndTrailingBlanks", "  (1.5) can1 314#28 \t\n", Data},
        LineCase{"FractionFinerThanMicroseconds", "(1.123456789) can0 314#00", Data},
        LineCase{"UnknownDirection", "(1.5) can1 314#28 X", Bad},
        LineCase{"DirectionThenText", "(1.5) can1 314#28 R x", Bad},
        LineCase{"StampGluedToInterface", "(1.5)can1 314#28", Bad},
        LineCase{"IdJustAboveElevenBits", "(1.0) can0 800#00", Bad},
        LineCase{"LoneCarriageReturnInside", "(1.0) can0 314#00\r1", Bad}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CandumpLineTest, StandardFrameFillsRecordAndPadsShortData)
{
    const std::string text = "(1700000000.123456) can0 314#288A24";
    const CandumpLine line = parseCandumpLine(text);
    ASSERT_EQ(line.kind, CandumpLineKind::StandardDataFrame);
    // The time stays as the text between the parentheses and is not converted to a number.
    EXPECT_EQ(line.time, "1700000000.123456");
    EXPECT_EQ(line.interface, "can0");
    EXPECT_EQ(line.record.id, 0x314u);
    EXPECT_EQ(line.record.dataLength, 3);
    // Three data bytes are given, so dataLength is 3 and the other five of the eight data bytes
    // are zero.
    const std::uint8_t expected[8] = {0x28, 0x8A, 0x24, 0, 0, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(line.record.data, expected, 8));
}

} // namespace
