// The tool on two SocketCAN channels of one vcan interface, with the sensor simulator on the same
// interface and can-utils' candump as an independent witness of what goes on the wire. Skipped
// where the kernel has no vcan interface or candump is not installed.

#include "canl2/bus_node.h"
#include "tool_fixture.h"
#include "vcan.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <sstream>
#include <unistd.h>

namespace {

// candump from the PATH, or empty.
std::string candumpPath()
{
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        const std::string candidate = folder + "/candump";
        if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

// The data of the one line of `log` (candump -L) with this interface and identifier, e.g. "0102"
// for "(…) vcan0 150#0102"; empty when there is none, "twice" when there are more.
std::string candumpData(const std::string& log, const std::string& interfaceName, const std::string& id)
{
    const std::string key = " " + interfaceName + " " + id + "#";
    const auto at = log.find(key);
    if (at == std::string::npos)
        return {};
    if (log.find(key, at + key.size()) != std::string::npos)
        return "twice";
    const auto start = at + key.size();
    return log.substr(start, log.find('\n', start) - start);
}

// Hang guard only: polls the kernel's receive lists until another socket listens on the interface.
bool waitUntilMoreReceivers(const std::string& interfaceName, std::size_t before)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ToolProcess::kHangGuardMs);
    while (canReceiversOn(interfaceName) <= before) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST(ConfigToolOnSocketCan, TwoChannelsMonitorCheckTheHandshakeAndSendTheSidCommandOnTheWire)
{
    const VcanChoice vcan = findVcan();
    if (!vcan.skipReason.empty())
        GTEST_SKIP() << vcan.skipReason;
    const std::string candump = candumpPath();
    if (candump.empty())
        GTEST_SKIP() << "can-utils' candump is not installed";

    ToolWorld world;
    const std::string pid = std::to_string(::getpid());
    world.writeFile("can.conf", "socketcan scanA-" + pid + " " + vcan.name + " 1001 5 1\n" +
                                    "socketcan scanB-" + pid + " " + vcan.name + " 1002 5 2\n");
    std::string error;
    auto node = canl2::BusNode::openSocketCan(vcan.name, error);
    ASSERT_TRUE(node) << error;

    // The witness: only the SID command of sensor 1 (0x150) and our own probe (0x7F0), which
    // shows that candump reads before anything else is sent. On a terminal, so that candump
    // writes each line at once.
    const std::size_t receivers = canReceiversOn(vcan.name);
    ToolProcess witness(candump, {"-L", vcan.name + ",150:7FF,7F0:7FF"}, {}, ToolProcess::Console::Terminal);
    ASSERT_TRUE(waitUntilMoreReceivers(vcan.name, receivers)) << "candump never opened " << vcan.name;
    ASSERT_EQ(node->send(canl2::Frame{0x7F0, false, false, 1, {0xAA}}), canl2::NodeStatus::Ok) << node->errorText();
    ASSERT_TRUE(witness.waitForOutput(" " + vcan.name + " 7F0#AA\n")) << witness.output();

    ToolProcess simulator(KELVANORE_RADAR_SIM_PATH,
                          {"--socketcan", vcan.name, "--sensors", "1", "--period", "20", "--seed", "7", "--quiet"}, {});
    ASSERT_TRUE(frameFromBlock(*node, 0x310)) << "the simulated sensor 1 never sent";

    auto tool = world.startTool();
    tool->type("\n");
    ASSERT_TRUE(tool->waitForOutput("The 2 channels are online now!\n\n")) << tool->output();
    ASSERT_TRUE(tool->waitForOutput(" h: help menu q: quit\n\n")) << tool->output();

    // The monitor shows the sensor's standard data frames on both channels once 'r' is pressed.
    tool->type("r");
    ASSERT_TRUE(tool->waitForOutput("RCV STD CAN1 Id     310 Dlc8 Data")) << tool->output();
    ASSERT_TRUE(tool->waitForOutput("RCV STD CAN2 Id     310 Dlc8 Data")) << tool->output();

    // Best CT from a frame on the interface, reported by each channel.
    ASSERT_EQ(node->send(canl2::Frame{0x12C, false, false, 2, {0x00, 0x2A}}), canl2::NodeStatus::Ok);
    ASSERT_TRUE(tool->waitForOutput("Received Best CT = 42 \n", 2)) << tool->output();

    // The SID command: the simulated sensor answers the handshake and moves to its new block,
    // and candump saw the command's exact frame once.
    tool->type("c5");
    ASSERT_TRUE(tool->waitForOutput("\n handshaking succeeded!\n")) << tool->output();
    EXPECT_TRUE(frameFromBlock(*node, 0x350)) << "sensor 1 did not move to SID 5";
    ASSERT_TRUE(witness.waitForOutput(" " + vcan.name + " 150#")) << witness.output();
    ASSERT_TRUE(witness.waitForOutput("\n", 2));
    EXPECT_EQ(candumpData(witness.output(), vcan.name, "150"), "05000000000000FF") << witness.output();

    tool->type("q");
    EXPECT_EQ(tool->waitForExit(), 0);
    EXPECT_EQ(tool->output().find("Error"), std::string::npos) << tool->output();
}

} // namespace
