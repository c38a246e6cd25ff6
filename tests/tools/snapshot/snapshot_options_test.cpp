// Command line of kelvanore-snapshot and the time stamps it gives replayed records.
#include <gtest/gtest.h>

#include "tools/snapshot/log_replay.h"
#include "tools/snapshot/snapshot_options.h"

namespace {

// One row of the table below. Width, height and sensor are compared only when ok is true, and
// errorPart only when it is false.
struct OptionsCase {
    const char* name;
    std::vector<std::string> arguments;
    bool ok;
    int width, height, sensor;
    const char* errorPart; // a part of the error text when !ok
};

// Makes gtest print a failing case by its name instead of dumping its bytes.
void PrintTo(const OptionsCase& c, std::ostream* out)
{
    *out << c.name;
}

class SnapshotOptionsTest : public ::testing::TestWithParam<OptionsCase> {};

TEST_P(SnapshotOptionsTest, Parses)
{
    const OptionsCase& c = GetParam();
    const SnapshotOptionsResult result = parseSnapshotOptions(c.arguments);
    ASSERT_EQ(result.ok, c.ok) << result.error;
    if (c.ok) {
        // Every accepted case uses scene.log and pictures, so these two are checked without
        // per-case fields.
        EXPECT_EQ(result.options.logPath, "scene.log");
        EXPECT_EQ(result.options.outDir, "pictures");
        EXPECT_EQ(result.options.width, c.width);
        EXPECT_EQ(result.options.height, c.height);
        EXPECT_EQ(result.options.sensor, c.sensor);
    } else {
        EXPECT_NE(result.error.find(c.errorPart), std::string::npos) << result.error;
    }
}

// Sensor 0 is what the defaults give when none is chosen. Sizes must be WIDTHxHEIGHT with both
// sides from 1 to 8192 and nothing after; sensors must be decimal 1 to 9. An equals sign on an
// option that takes no value is an unknown option.
const OptionsCase kCases[] = {
    {"Defaults", {"scene.log", "--out", "pictures"}, true, 800, 600, 0, ""},
    {"SizeAndSensor", {"--size", "1000x800", "--sensor", "9", "scene.log", "--out", "pictures"}, true, 1000, 800, 9, ""},
    {"LargestSize", {"scene.log", "--out", "pictures", "--size", "8192x1"}, true, 8192, 1, 0, ""},
    {"ValuesAfterEquals", {"scene.log", "--out=pictures", "--size=640x480", "--sensor=4"}, true, 640, 480, 4, ""},
    {"EqualsOnAnOptionWithoutValue", {"scene.log", "--out", "pictures", "--help=x"}, false, 0, 0, 0,
     "unknown option '--help=x'"},
    {"NoLog", {"--out", "pictures"}, false, 0, 0, 0, "no log"},
    {"NoOut", {"scene.log"}, false, 0, 0, 0, "--out"},
    {"OutWithoutValue", {"scene.log", "--out"}, false, 0, 0, 0, "--out needs a value"},
    {"TwoLogs", {"scene.log", "other.log", "--out", "pictures"}, false, 0, 0, 0, "more than one log"},
    {"UnknownOption", {"scene.log", "--out", "pictures", "--zoom"}, false, 0, 0, 0, "unknown option '--zoom'"},
    {"SizeWithoutCross", {"scene.log", "--out", "pictures", "--size", "800"}, false, 0, 0, 0, "bad size '800'"},
    {"SizeZero", {"scene.log", "--out", "pictures", "--size", "0x600"}, false, 0, 0, 0, "bad size"},
    {"SizeNegative", {"scene.log", "--out", "pictures", "--size", "800x-6"}, false, 0, 0, 0, "bad size"},
    {"SizeTrailingText", {"scene.log", "--out", "pictures", "--size", "800x600px"}, false, 0, 0, 0, "bad size"},
    {"SizeTooLarge", {"scene.log", "--out", "pictures", "--size", "8193x600"}, false, 0, 0, 0, "bad size"},
    {"SizeOverflow", {"scene.log", "--out", "pictures", "--size", "99999999999x600"}, false, 0, 0, 0, "bad size"},
    {"SensorZero", {"scene.log", "--out", "pictures", "--sensor", "0"}, false, 0, 0, 0, "bad sensor '0'"},
    {"SensorTen", {"scene.log", "--out", "pictures", "--sensor", "10"}, false, 0, 0, 0, "bad sensor"},
    {"SensorHex", {"scene.log", "--out", "pictures", "--sensor", "0x3"}, false, 0, 0, 0, "bad sensor"},
};

// Each test is named after its case's name field, so the names must be unique and contain only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, SnapshotOptionsTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --help sets helpAsked while ok stays false, so a caller must check helpAsked before treating a
// false ok as an error.
TEST(SnapshotOptionsHelpTest, HelpIsNotAnError)
{
    const SnapshotOptionsResult result = parseSnapshotOptions({"--help"});
    EXPECT_TRUE(result.helpAsked);
    EXPECT_FALSE(result.ok);
}

TEST(CanTimeStampTest, IsMicrosecondsWrappedTo32Bits)
{
    // Whole microseconds, truncated rather than rounded, kept modulo 2^32. For example,
    // 1700000000.123456 s is 1 700 000 000 123 456 microseconds cut to its low 32 bits.
    EXPECT_EQ(canTimeStampOf("0.000001"), 1u);
    EXPECT_EQ(canTimeStampOf("12.5"), 12'500'000u);
    EXPECT_EQ(canTimeStampOf("3"), 3'000'000u);
    EXPECT_EQ(canTimeStampOf("1.1234567"), 1'123'456u) << "finer than a microsecond is dropped";
    EXPECT_EQ(canTimeStampOf("1700000000.123456"), static_cast<std::uint32_t>(1'700'000'000'123'456ull));
}

} // namespace
