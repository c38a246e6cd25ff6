// The tool against the sensor simulator on a virtual bus: the boot-code SID command reaches the
// simulated sensor, its handshake answer is checked, and the sensor moves to its new block.

#include "canl2/bus_node.h"
#include "tool_fixture.h"
#include "unique_name.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// One scenario of the simulator test: its name, the extra options given to the simulator, and the
// text the tool's output must contain. Both wrong-handshake verdicts stop just before whatever the
// tool prints after them.
struct SimulatorCase {
    const char* name;
    std::vector<std::string> badHandshake; // simulator options
    std::string verdict;
};

void PrintTo(const SimulatorCase& c, std::ostream* os)
{
    *os << c.name;
}

// An empty option list leaves the simulator answering the handshake rightly. In every case the
// sensor is still expected to move to its new block.
const SimulatorCase kSimulatorCases[] = {
    {"RightAnswer", {}, "\n handshaking succeeded!\n"},
    {"WrongChecksum", {"--bad-handshake", "checksum"}, "\n checksum error! "},
    {"WrongAnswer", {"--bad-handshake", "answer"}, "\n handshaking failed!\n "},
};

class WithSimulator : public testing::TestWithParam<SimulatorCase> {};

TEST_P(WithSimulator, SidCommandReachesTheSensorAndItsHandshakeIsChecked)
{
    const SimulatorCase& c = GetParam();
    ToolWorld world;
    const std::string bus = nameOfThisProcess("cfgsim");
    world.writeFile("can.conf", "virtual " + bus + " " + bus + " 7 10 1\n");

    std::string error;
    // Opened before the simulator starts, on the same virtual bus as the tool's channel, so it can
    // watch the simulated sensor's frames.
    auto listener = canl2::BusNode::openVirtual(bus, error);
    ASSERT_TRUE(listener) << error;
    std::vector<std::string> options = {"--bus", bus, "--sensors", "1", "--period", "20", "--seed", "7"};
    options.insert(options.end(), c.badHandshake.begin(), c.badHandshake.end());
    ToolProcess simulator(KELVANORE_RADAR_SIM_PATH, options, {});
    // The tool starts only after sensor 1 is heard in block 0x310. Its move to SID 5 is then seen
    // as frames in block 0x350.
    ASSERT_TRUE(frameFromBlock(*listener, 0x310)) << "the simulated sensor 1 never sent";

    auto tool = world.startTool();
    // The return answers the start-up's wait. 'c' picks the boot-code SID command and '5' the new
    // SID, which the tool echoes as "Selected SID is 5".
    tool->type("\nc5");
    ASSERT_TRUE(tool->waitForOutput(c.verdict)) << tool->output();
    EXPECT_NE(tool->output().find(" Selected SID is 5. \n"), std::string::npos);
    EXPECT_TRUE(frameFromBlock(*listener, 0x350)) << "sensor 1 did not move to SID 5";
    tool->type("q");
    EXPECT_EQ(tool->waitForExit(), 0);
}

// Each instance is named after its case, so a failure names the handshake variant.
INSTANTIATE_TEST_SUITE_P(Cases, WithSimulator, testing::ValuesIn(kSimulatorCases),
                         [](const testing::TestParamInfo<SimulatorCase>& info) { return std::string(info.param.name); });

} // namespace
