/*
 * Checks the simulator's candump log writer. formatCandumpLine turns a time in microseconds, an
 * interface name and a SimFrame into one candump text line. CandumpLog opens a file, writes one
 * such line per frame, and reports failures through the return values of open, write and close.
 * The helper frame builds each SimFrame with its length taken from the byte list.
 */
#include "tools/radar_sim/candump_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace radar_sim;

namespace {

// The byte list is copied into f.data, so it must fit there; length is set from the list's size.
SimFrame frame(std::uint32_t id, std::vector<std::uint8_t> bytes, bool extended = false, bool remote = false)
{
    SimFrame f;
    f.id = id;
    f.extended = extended;
    f.remote = remote;
    f.length = static_cast<std::uint8_t>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), f.data.begin());
    return f;
}

TEST(CandumpLine, WritesTheCandumpLogFormat)
{
    // The microseconds are split at six digits: 1700000000123456 becomes 1700000000.123456.
    EXPECT_EQ(formatCandumpLine(1700000000123456, "vcan0", frame(0x314, {0x28, 0x8A, 0x24, 0x88, 0x94, 0x3C, 0xB4, 0x00})),
              "(1700000000.123456) vcan0 314#288A2488943CB400");
    EXPECT_EQ(formatCandumpLine(1700000000000001, "default", frame(0x12C, {0x00, 0x32})), "(1700000000.000001) default 12C#0032");
    // The ID is padded to three hex digits, and with no data nothing follows the #.
    EXPECT_EQ(formatCandumpLine(5, "bus", frame(0x0A, {})), "(0.000005) bus 00A#");
    EXPECT_EQ(formatCandumpLine(0, "can0", frame(0x18FF0314, {0xAB}, true)), "(0.000000) can0 18FF0314#AB");
    // A remote frame is written as R, followed by its length when that is not zero, as in R8.
    EXPECT_EQ(formatCandumpLine(0, "can0", frame(0x310, {}, false, true)), "(0.000000) can0 310#R");
    SimFrame remoteWithLength = frame(0x310, {}, false, true);
    remoteWithLength.length = 8;
    EXPECT_EQ(formatCandumpLine(0, "can0", remoteWithLength), "(0.000000) can0 310#R8");
}

TEST(CandumpLog, WritesOneLinePerFrameAndReportsAnUnwritablePath)
{
    // The process ID in the file name keeps concurrent runs from sharing a file.
    const auto path = std::filesystem::temp_directory_path() / ("radar_sim_log_" + std::to_string(getpid()) + ".log");
    {
        CandumpLog log;
        std::string error;
        ASSERT_TRUE(log.open(path.string(), error)) << error;
        EXPECT_TRUE(log.write(1, "b", frame(0x310, {1})));
        EXPECT_TRUE(log.write(2, "b", frame(0x311, {2})));
        EXPECT_TRUE(log.close(error)) << error;
    }
    std::ifstream in(path);
    std::string first, second, third;
    std::getline(in, first);
    std::getline(in, second);
    EXPECT_EQ(first, "(0.000001) b 310#01");
    EXPECT_EQ(second, "(0.000002) b 311#02");
    EXPECT_FALSE(std::getline(in, third));
    std::filesystem::remove(path);

    CandumpLog log;
    std::string error;
    // A failed open puts the path into error, and later writes to the unopened log return false.
    EXPECT_FALSE(log.open("/nonexistent-dir/x.log", error));
    EXPECT_NE(error.find("/nonexistent-dir/x.log"), std::string::npos);
    EXPECT_FALSE(log.write(1, "b", frame(0x310, {1})));
}

TEST(CandumpLog, LostWritesAreReportedAtClose)
{
    // The test is skipped where the platform has no /dev/full.
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    CandumpLog log;
    std::string error;
    ASSERT_TRUE(log.open("/dev/full", error)) << error;
    // The return value of write is not checked here. The loss must show up at close, which returns
    // false with a non-empty error.
    log.write(1, "b", frame(0x310, {1}));
    EXPECT_FALSE(log.close(error));
    EXPECT_FALSE(error.empty());
}

} // namespace
