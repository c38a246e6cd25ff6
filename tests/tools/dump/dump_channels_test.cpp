// kelvanore-dump over scripted channels: several channels with candump's filters, error frames
// and bus states with -e, and the channel list.

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "program_run.h"
#include "scoped_channel_config.h"
#include "unique_name.h"

namespace {

// The frame part of each line ("CHANNEL ID#DATA"), sorted, so what several channels interleave is
// compared whatever order their frames reached the dump in.
std::vector<std::string> framesOf(const std::string& output, bool sorted)
{
    // Takes each line's text after its first ") ". A final newline ends the loop without adding an
    // empty entry, and output lacking one still keeps its last line.
    std::vector<std::string> frames;
    std::size_t at = 0;
    while (at < output.size()) {
        const std::size_t end = output.find('\n', at);
        const std::string line = output.substr(at, end - at);
        frames.push_back(line.substr(line.find(") ") + 2));
        at = end == std::string::npos ? output.size() : end + 1;
    }
    if (sorted)
        std::sort(frames.begin(), frames.end());
    return frames;
}

class DumpChannels : public ::testing::Test {
protected:
    const std::string m_a = uniqueName("bench-A");
    const std::string m_b = uniqueName("bench-B");
    const std::string m_spare = uniqueName("spare");
    const std::string m_spareBus = uniqueName("somebus");
    // Channel a's script mixes data frames with bus states and an error frame at increasing times.
    // Channel b has only data frames, and the virtual channel is there only for --list.
    ScopedChannelConfig config{"scripted   " + m_a + "  a.script  1 0 1\n"
                               "scripted   " + m_b + "  b.script  2 0 2\n"
                               "virtual    " + m_spare + "    " + m_spareBus + "   0 0 3\n",
                               {{"a.script", "std-data 0x310 2 01 02 t=100\n"
                                             "bus-state 1 t=150\n"
                                             "std-data 0x123 1 03 t=300\n"
                                             "error-frame t=350\n"
                                             "bus-state 3 t=360\n"},
                                {"b.script", "std-data 0x311 1 04 t=200\n"
                                             "ext-data 0x18FF0314 1 05 t=400\n"}}};

    ProgramRun dump(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), KELVANORE_DUMP_BIN);
        return runProgram(arguments);
    }
};

TEST_F(DumpChannels, SeveralChannelsEachWithItsFiltersAndItsNameOnEachLine)
{
    // 310:7F0 keeps 0x310 but not 0x123 (0x123 & 0x7F0 is 0x120), and a's bus states and error
    // frame are not printed without -e. --count 3 counts the frames of both channels together, as
    // the per-channel totals on standard error show.
    const ProgramRun run = dump({m_a + ",310:7F0", m_b, "--count", "3"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(framesOf(run.out, true),
              (std::vector<std::string>{m_a + " 310#0102", m_b + " 18FF0314#05", m_b + " 311#04"}));
    EXPECT_NE(run.err.find("kelvanore-dump: " + m_a + ": 1 frames printed"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("kelvanore-dump: " + m_b + ": 2 frames printed"), std::string::npos) << run.err;
}

TEST_F(DumpChannels, DashEPrintsErrorFramesAndBusStatesAsLinuxErrorFramesInOrder)
{
    // With -e, the bus states and the error frame appear between the data frames in script-time
    // order, and --count 5 counts them as frames.
    const ProgramRun run = dump({"-e", m_a, "--count", "5"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(framesOf(run.out, false),
              (std::vector<std::string>{m_a + " 310#0102", m_a + " 20000004#000C000000000000", m_a + " 123#03",
                                        m_a + " 20000000#0000000000000000", m_a + " 20000040#0000000000000000"}));
    // An error mask narrows -e to the classes it names (bus-off only here), and the filters still hold.
    const ProgramRun busOff = dump({m_a + ",123:7FF,#40", "--count", "2"});
    ASSERT_EQ(busOff.status, 0) << busOff.err;
    // Of a's five lines, 0x310 falls to the identifier filter, and the first two error lines fall
    // to the #40 mask.
    EXPECT_EQ(framesOf(busOff.out, false), (std::vector<std::string>{m_a + " 123#03", m_a + " 20000040#0000000000000000"}));
}

TEST_F(DumpChannels, ListPrintsNameDriverAndBusOfEveryChannel)
{
    const ProgramRun run = dump({"--list"});
    ASSERT_EQ(run.status, 0) << run.err;
    // Each expected row is the name padded to 24 columns and the driver to 10, then the script
    // file or, for the virtual channel, its bus.
    const auto row = [](const std::string& name, const char* driver, const std::string& target) {
        char line[128];
        std::snprintf(line, sizeof line, "%-24s %-10s %s\n", name.c_str(), driver, target.c_str());
        return std::string(line);
    };
    EXPECT_EQ(run.out, row(m_a, "scripted", "a.script") + row(m_b, "scripted", "b.script")
                           + row(m_spare, "virtual", m_spareBus));
    const ProgramRun bad = dump({m_a + ",12G:7FF"});
    // A refused filter ends the run with status 2, and the message names both the filter and its
    // channel.
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("bad filter '12G:7FF' for " + m_a), std::string::npos) << bad.err;
}

} // namespace
