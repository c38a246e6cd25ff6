// Read results as candump lines: what the recorder and kelvanore-dump write for each kind.

#include "canl2/log_frames.h"
#include "canlog/candump_writer.h"

#include <gtest/gtest.h>

namespace {

// One table row: a read result and the record fields it sets, with the frame text expected after
// the line's time stamp and interface.
struct ResultLine {
    const char* name;
    int result;
    std::uint32_t identifier;
    int dataLength;
    int busState;
    const char* frame; // the frame part of the line; nullptr: no line
    // Prints only the name, so a failing row is reported by its name rather than by its bytes.
    friend void PrintTo(const ResultLine& row, std::ostream* out) { *out << row.name; }
};

class ResultAsLogLine : public testing::TestWithParam<ResultLine> {};

TEST_P(ResultAsLogLine, IsTheFrameCandumpWouldWrite)
{
    const ResultLine& row = GetParam();
    ReceiveRecord record{};
    record.identifier = row.identifier;
    record.dataLength = row.dataLength;
    record.busState = row.busState;
    // Data bytes become 11, 22 … 88, so the text shows how many bytes were taken: a length of 2
    // gives 1122, and 15 still gives all eight.
    for (std::uint8_t i = 0; i < 8; ++i)
        record.data[i] = static_cast<std::uint8_t>(0x11 * (i + 1));
    const auto frame = canl2::logFrameOf(row.result, record);
    if (row.frame == nullptr) {
        EXPECT_FALSE(frame);
        return;
    }
    ASSERT_TRUE(frame);
    // A stamp of 1,000,000 and interface can0 give the fixed prefix, so only the frame part
    // differs between rows.
    EXPECT_EQ(canlog::formatCandumpLine(1'000'000, "can0", *frame), std::string("(1.000000) can0 ") + row.frame);
}

// The lambda turns each row's name into its test name; the last three rows (nothing read, a
// negative result, an unknown one) expect no line.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ResultAsLogLine,
    testing::Values(
        ResultLine{"StandardData", canl2::kStdData, 0x314, 8, 0, "314#1122334455667788"},
        ResultLine{"OwnStandardDataAcknowledged", canl2::kStdDataAck, 0x152, 2, 0, "152#1122"},
        ResultLine{"LengthAboveEightIsEight", canl2::kStdData, 0x7FF, 15, 0, "7FF#1122334455667788"},
        ResultLine{"ExtendedRemoteAcknowledged", canl2::kExtRemoteAck, 0x1FFFFFFF, 3, 0, "1FFFFFFF#R3"},
        ResultLine{"ErrorFrame", canl2::kErrorFrame, 0, 0, 0, "20000000#0000000000000000"},
        ResultLine{"Warning", canl2::kBusStateChange, 0, 0, canl2::kBusStateWarning, "20000004#000C000000000000"},
        ResultLine{"Passive", canl2::kBusStateChange, 0, 0, canl2::kBusStatePassive, "20000004#0030000000000000"},
        ResultLine{"BackToActive", canl2::kBusStateChange, 0, 0, canl2::kBusStateActive, "20000004#0040000000000000"},
        ResultLine{"BusOff", canl2::kBusStateChange, 0, 0, canl2::kBusStateOff, "20000040#0000000000000000"},
        ResultLine{"NothingRead", 0, 0, 0, 0, nullptr}, ResultLine{"DriverError", -3, 0, 0, 0, nullptr},
        ResultLine{"UnknownKind", 16, 0, 0, 0, nullptr}),
    [](const testing::TestParamInfo<ResultLine>& info) { return std::string(info.param.name); });

} // namespace
