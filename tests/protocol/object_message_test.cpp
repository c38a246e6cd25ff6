/*
 * Tests encodeObject, which packs an ObjectReport into an 8-byte Payload, by decoding its output
 * with decodeObjectMessage and comparing every field. The table covers typical values, both ends
 * of each range, clamping of values out of range, NaN and infinities, rounding to the nearest
 * step, and Unscaled mode, where fields are bare bytes and the decoded detection flag is 1. Known
 * bytes pin the exact layout. A round trip over every byte value shows that encoding undoes
 * decoding throughout each range.
 */
#include "protocol/object_message.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TargetRecord decode(const Payload& payload)
{
    std::uint8_t data[8];
    // Copies the payload into the 8-byte buffer decodeObjectMessage reads.
    std::copy(payload.begin(), payload.end(), data);
    return decodeObjectMessage(data, 0);
}

// Index, flags and trigger default to zero, so most cases give only the six measured values.
ObjectReport object(double radius, double angle, double x, double y, double speed, double level, int index = 0,
                    bool appearance = false, bool spare = false, int trigger = 0)
{
    return {radius, angle, x, y, speed, level, index, appearance, spare, trigger};
}

// The input, the mode, and the values and integer fields decoding must give back, with the two
// flags as 0 or 1.
struct EncodingCase {
    const char* name;
    ObjectReport input;
    Scaling scaling;
    // What the Test Tool must decode from the encoding.
    double radius, angle, x, y, relativeSpeed, signalLevel;
    int objectIndex, appearanceStatus, spareFlag, triggerEvent, detectionFlag;
};

// Keeps test names readable instead of a byte dump of the case.
void PrintTo(const EncodingCase& c, std::ostream* os)
{
    *os << c.name;
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Worked from the rows: index 9 and trigger 5 clamp to 7 and 3; x 9.13 rounds to 9.25 and speed
// 10.3 to 10.5, so their steps are 0.25 and 0.5; NaN gives each field's lowest value; Unscaled
// clamps to 0 through 255.
const EncodingCase kCases[] = {
    {"TypicalObject", object(10, 10, 9, 2, 10, 60, 5, true, false, 2), Scaling::Scaled,
     10, 10, 9, 2, 10, 60, 5, 1, 0, 2, 0},
    {"LowestOfEveryRange", object(0, -128, 0, -32, -64, 0), Scaling::Scaled,
     0, -128, 0, -32, -64, 0, 0, 0, 0, 0, 0},
    {"HighestOfEveryRange", object(63.75, 127, 63.75, 31.75, 63.5, 255, 7, true, true, 3), Scaling::Scaled,
     63.75, 127, 63.75, 31.75, 63.5, 255, 7, 1, 1, 3, 0},
    {"AboveRangeClampsToHighest", object(100, 200, 64, 40, 100, 300, 9, false, false, 5), Scaling::Scaled,
     63.75, 127, 63.75, 31.75, 63.5, 255, 7, 0, 0, 3, 0},
    {"BelowRangeClampsToLowest", object(-1, -200, -0.1, -40, -100, -5, -1, false, false, -1), Scaling::Scaled,
     0, -128, 0, -32, -64, 0, 0, 0, 0, 0, 0},
    {"JustInsideTheEndsRoundsToTheEnds", object(63.8, 127.4, 0.12, -32.1, 63.6, 254.6), Scaling::Scaled,
     63.75, 127, 0, -32, 63.5, 255, 0, 0, 0, 0, 0},
    {"NotANumberBecomesLowest", object(kNaN, kNaN, kNaN, kNaN, kNaN, kNaN), Scaling::Scaled,
     0, -128, 0, -32, -64, 0, 0, 0, 0, 0, 0},
    {"InfinitiesClamp", object(kInf, -kInf, kInf, -kInf, kInf, -kInf), Scaling::Scaled,
     63.75, -128, 63.75, -32, 63.5, 0, 0, 0, 0, 0, 0},
    {"RoundsToNearestStep", object(10.1, -10.4, 9.13, 2.2, 10.3, 59.6), Scaling::Scaled,
     10, -10, 9.25, 2.25, 10.5, 60, 0, 0, 0, 0, 0},
    {"NegativeLateralAndSpeed", object(12.5, -45, 8.75, -8.5, -22.5, 40, 3, false, true, 1), Scaling::Scaled,
     12.5, -45, 8.75, -8.5, -22.5, 40, 3, 0, 1, 1, 0},
    {"UnscaledBareBytes", object(40, 138, 36, 136, 148, 60, 5, true, false, 2), Scaling::Unscaled,
     40, 138, 36, 136, 148, 60, 5, 1, 0, 2, 1},
    {"UnscaledClampsToByte", object(-3, 300, 255.4, kNaN, 0.4, 256), Scaling::Unscaled,
     0, 255, 255, 0, 0, 255, 0, 0, 0, 0, 1},
};

class EncodeObject : public testing::TestWithParam<EncodingCase> {};

TEST_P(EncodeObject, DecodesToTheMeantValues)
{
    const EncodingCase& c = GetParam();
    const TargetRecord t = decode(encodeObject(c.input, c.scaling));
    // Decoded values are whole multiples of each field's step, so comparing within a few ULPs is
    // enough.
    EXPECT_DOUBLE_EQ(t.radius, c.radius);
    EXPECT_DOUBLE_EQ(t.angle, c.angle);
    EXPECT_DOUBLE_EQ(t.x, c.x);
    EXPECT_DOUBLE_EQ(t.y, c.y);
    EXPECT_DOUBLE_EQ(t.relativeSpeed, c.relativeSpeed);
    EXPECT_DOUBLE_EQ(t.signalLevel, c.signalLevel);
    EXPECT_EQ(t.objectIndex, c.objectIndex);
    EXPECT_EQ(t.appearanceStatus, c.appearanceStatus);
    EXPECT_EQ(t.spareFlag, c.spareFlag);
    EXPECT_EQ(t.triggerEvent, c.triggerEvent);
    EXPECT_EQ(t.detectionFlag, c.detectionFlag);
}

INSTANTIATE_TEST_SUITE_P(Table, EncodeObject, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<EncodingCase>& info) { return std::string(info.param.name); });

TEST(EncodeObject, TypicalObjectGivesTheKnownBytes)
{
    const Payload expected = {0x28, 0x8A, 0x24, 0x88, 0x94, 0x3C, 0xB4, 0x00};
    EXPECT_EQ(encodeObject(object(10, 10, 9, 2, 10, 60, 5, true, false, 2)), expected);
    Payload unscaled = expected;
    // For these inputs the unscaled bytes differ from the scaled ones only in byte 7, which
    // becomes 0x01.
    unscaled[7] = 0x01;
    EXPECT_EQ(encodeObject(object(40, 138, 36, 136, 148, 60, 5, true, false, 2), Scaling::Unscaled), unscaled);
}

ObjectReport asObject(const TargetRecord& t)
{
    // Decoded flags are 0 or 1; any nonzero value turns back into true.
    return {t.radius, t.angle, t.x, t.y, t.relativeSpeed, t.signalLevel, t.objectIndex,
            t.appearanceStatus != 0, t.spareFlag != 0, t.triggerEvent};
}

// Every byte a field can carry survives decode then encode unchanged: the encoding is the exact
// inverse of the decoding, with no off-by-one step anywhere in the range.
TEST(EncodeObject, IsTheExactInverseOfDecodingForEveryByte)
{
    for (const Scaling scaling : {Scaling::Scaled, Scaling::Unscaled}) {
        for (int b = 0; b < 256; ++b) {
            // Every field gets the same byte b, and byte 7 holds the mode flag, 0 or 1, which the
            // round trip must also keep.
            const auto v = static_cast<std::uint8_t>(b);
            // Byte 6 bit 0 is unused, so only even values come back.
            const Payload payload = {v, v, v, v, v, v, static_cast<std::uint8_t>(v & 0xFE),
                                     static_cast<std::uint8_t>(scaling == Scaling::Scaled ? 0 : 1)};
            ASSERT_EQ(encodeObject(asObject(decode(payload)), scaling), payload) << "byte " << b;
        }
    }
}

} // namespace
