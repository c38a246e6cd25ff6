// The candump writer's edge cases: what can-utils' own parser (lib.c) reads back unchanged.

#include <gtest/gtest.h>

#include "canlog/candump_writer.h"

namespace {

using namespace canlog;

LogFrame remote(std::uint8_t length)
{
    LogFrame frame;
    frame.id = 0x314;
    frame.remote = true;
    frame.length = length;
    return frame;
}

TEST(CandumpWriter, RemoteLengthsNegativeTimesAndErrorFramesAsCandumpWritesThem)
{
    const struct {
        std::int64_t microseconds;
        LogFrame frame;
        const char* line;
    } cases[] = {
        {0, remote(0), "(0.000000) can0 314#R"},
        {0, remote(1), "(0.000000) can0 314#R1"}, // "R" alone would read back as length 0
        {0, remote(8), "(0.000000) can0 314#R8"},
        {-500000, remote(0), "(-0.500000) can0 314#R"},
        {-1700000000000001, remote(0), "(-1700000000.000001) can0 314#R"},
        {1, [] {
             LogFrame error;
             error.error = true;
             error.extended = true;
             error.id = 0x04;
             error.length = 8;
             error.data[1] = 0x0C;
             return error;
         }(),
         "(0.000001) can0 20000004#000C000000000000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatCandumpLine(c.microseconds, "can0", c.frame), c.line);
}

} // namespace
