/*
 * Checks DecodeRecord against a table of eight-byte payloads, each paired with the TargetRecord it
 * must yield. Every expected record carries the stamp 0x1234 that makeRecord gives the test
 * record, so each case also checks that the time stamp is copied. PrintTo and the name generator
 * label each case by its name in gtest output.
 */
#include <gtest/gtest.h>

#include "tests/radar/radar_fixture.h"

namespace {

// One payload and the exact record it must decode to; name labels the case and becomes its test
// name.
struct DecodeCase {
    const char* name;
    std::array<std::uint8_t, 8> data;
    TargetRecord expected;
};

// gtest finds PrintTo by argument-dependent lookup, so a failing case is printed as its name
// instead of raw bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

// Builds the expected record with its fields in TargetRecord's declaration order; the stamp is
// fixed at 0x1234 so it matches the record each test decodes.
TargetRecord target(std::uint8_t objectIndex, double radius, double angle, double x, double y, double speed,
                    double level, std::uint8_t appearance, std::uint8_t spare, std::uint8_t trigger,
                    std::uint8_t detection)
{
    return TargetRecord{objectIndex, radius, angle, x, y, speed, level, appearance, spare, trigger, detection, 0x1234};
}

class DecodeRecordTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeRecordTest, DecodesPayloadAndCopiesTimeStamp)
{
    const DecodeCase& c = GetParam();
    CanRecord record = makeRecord(0x314, 0x1234, c.data);
    record.dataLength = 2; // never examined: all eight bytes count
    EXPECT_EQ(DecodeRecord(record), c.expected);
}

// Each case's expected record is compared whole, so a wrong field, flag or stamp fails the case.
INSTANTIATE_TEST_SUITE_P(Payloads, DecodeRecordTest,
    ::testing::Values(
        DecodeCase{"Scaled", {0x28, 0x8A, 0x24, 0x88, 0x94, 0x3C, 0xB4, 0x00},
                   target(5, 10.0, 10, 9.0, 2.0, 10.0, 60, 1, 0, 2, 0)},
        DecodeCase{"Unscaled", {0x28, 0x8A, 0x24, 0x88, 0x94, 0x3C, 0xB4, 0x01},
                   target(5, 40, 138, 36, 136, 148, 60, 1, 0, 2, 1)},
        DecodeCase{"AllZero", {0, 0, 0, 0, 0, 0, 0, 0},
                   target(0, 0, -128, 0, -32, -64, 0, 0, 0, 0, 0)},
        DecodeCase{"AllOnesScaled", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00},
                   target(7, 63.75, 127, 63.75, 31.75, 63.5, 255, 1, 1, 3, 0)},
        DecodeCase{"UnusedBit0AndSpare", {0, 0, 0, 0, 0, 0, 0x09, 0x00},
                   target(0, 0, -128, 0, -32, -64, 0, 0, 1, 0, 0)},
        DecodeCase{"AnyNonZeroByte7IsUnscaled", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x80},
                   target(0, 255, 255, 255, 255, 255, 0, 0, 0, 0, 1)}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
