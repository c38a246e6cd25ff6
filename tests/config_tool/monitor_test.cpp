// The traffic monitor of the running tool: the line of every CANL2_read_ac result, the time-stamp
// differences, the best-CT report and the handshake check.

#include "canl2/bus_node.h"
#include "tool_fixture.h"
#include "unique_name.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

namespace {

struct MonitorCase {
    const char* name;
    std::string reads;    // script lines read after the tool's first send
    std::string expected; // what the channel's thread prints for them
    bool threadEnds;      // the reads end the thread; it prints nothing at the stop
};

// A sentinel line with a known difference ends most cases: it shows where the previous time
// stamp stood, and that nothing else was printed before it.
const MonitorCase kMonitorCases[] = {
    {"FirstReportShowsItsOwnTimeStampAsDifference", "std-remote 0x7FF 0 t=0x1000\n",
     "RCV STD CAN1 Id     7ff Dlc0 REMOTE T    1000 D    4096\n", false},
    {"HiddenStandardDataFrameStillMovesTheTimeStamp",
     "std-data 0x310 2 01 AB t=100\n"
     "std-remote 0x123 3 t=250\n",
     "RCV STD CAN1 Id     123 Dlc3 REMOTE T      fa D     150\n", false},
    {"ExtendedDataFramesAreAlwaysShownWithTheirData",
     "ext-data 0x1234567 2 01 AB t=0x300\n"
     "ack-ext-data 0x1FFFFFFF 8 00 11 22 33 44 55 66 FF t=0x400\n"
     "ext-data 0x10 0 t=0x500\n",
     "RCV XTD CAN1 Id 1234567 Dlc2 Data  1 ab       T     300 D     768\n"
     "ACK XTD CAN1 Id1fffffff Dlc8 Data  0 11 22 33 44 55 66 ff T     400 D     256\n"
     "RCV XTD CAN1 Id      10 Dlc0 Data         T     500 D     256\n",
     false},
    {"RemoteFramesAndTheirAcknowledgements",
     "std-remote 0x100 8 t=10\n"
     "ack-std-remote 0x101 1 t=20\n"
     "ext-remote 0x1ABCDEF 2 t=40\n"
     "ack-ext-remote 0x18FF0000 0 t=80\n",
     "RCV STD CAN1 Id     100 Dlc8 REMOTE T       a D      10\n"
     "ACK STD CAN1 Id     101 Dlc1 REMOTE T      14 D      10\n"
     "RCV XTD CAN1 Id 1abcdef Dlc2 REMOTE T      28 D      20\n"
     "ACK XTD CAN1 Id18ff0000 Dlc0 REMOTE T      50 D      40\n",
     false},
    {"BusStateAndErrorFrameDifferenceWrapsAround",
     "bus-state 2 t=0xFFFFFFF0\n"
     "error-frame t=0x10\n",
     "ERR CAN1 Bus state: 2 Tfffffff0 D4294967280\n"
     "ERR CAN1 Error Frame received T      10 D      32\n",
     false},
    {"AcknowledgedStandardDataFrameIsSilentButMovesTheTimeStamp",
     "ack-std-data 0x150 8 05 00 00 00 00 00 00 FF t=100\n"
     "error-frame t=150\n",
     "ERR CAN1 Error Frame received T      96 D      50\n", false},
    {"UnshownResultsLeaveTheTimeStamp",
     "result 4 0x100 0 t=100\n"
     "result 6 t=110\n"
     "result 14 t=120\n"
     "result 16 0x200 1 AA t=130\n"
     "nothing\n"
     "error-frame t=150\n",
     "ERR CAN1 Error Frame received T      96 D     150\n", false},
    {"NegativeResultEndsTheThreadAndNothingMoreIsRead",
     "result -9\n"
     "error-frame t=5\n",
     "terminating thread 1 because of ERROR -9 == 0xfffffff7\n", true},
    {"BestCtIsReportedWhateverTheMonitorShows",
     "std-data 0x12C 2 00 07 t=10\n"
     "std-data 0x12C 2 01 09 t=20\n"
     "std-data 0x12C 8 00 FF 00 00 00 00 00 00 t=30\n"
     "error-frame t=40\n",
     "Received Best CT = 7 \n"
     "Received Best CT = 255 \n"
     "ERR CAN1 Error Frame received T      28 D      10\n",
     false},
    {"HandshakeWithWrongChecksumShowsTheRightOne",
     "std-data 0x226 8 00 00 6F 6A 3A 68 69 6A t=10\n"
     "error-frame t=20\n",
     "\n checksum error! 112\n"
     "ERR CAN1 Error Frame received T      14 D      10\n",
     false},
    {"HandshakeWithWrongThirdAnswerByteFailsAtTwo",
     "std-data 0x226 8 71 00 6F 6A 3B 68 69 6A t=10\n"
     "error-frame t=20\n",
     "\n handshaking failed!\n 2ERR CAN1 Error Frame received T      14 D      10\n", false},
    {"HandshakesWithRightAnswersSucceed",
     "std-data 0x226 8 70 00 6F 6A 3A 68 69 6A t=10\n"
     "std-data 0x226 8 71 01 C9 CC 9C CE CF CC t=20\n"
     "error-frame t=30\n",
     "\n handshaking succeeded!\n"
     "\n handshaking succeeded!\n"
     "ERR CAN1 Error Frame received T      1e D      10\n",
     false},
    {"HandshakeKeyIndexPastTheTableFails",
     "std-data 0x226 8 3A 1E 00 00 00 00 00 00 t=10\n"
     "std-data 0x226 8 DB FF 00 00 00 00 00 00 t=20\n"
     "error-frame t=30\n",
     "\n handshaking failed!\n 0"
     "\n handshaking failed!\n 0"
     "ERR CAN1 Error Frame received T      1e D      10\n",
     false},
};

// The main thread's last words before and after the send that releases the reads.
const std::string kBeforeSend = "\n Selected SID is 1. \n";
const std::string kAfterSend = " Please reset the radar.\n";

void PrintTo(const MonitorCase& c, std::ostream* os)
{
    *os << c.name;
}

class Monitor : public testing::TestWithParam<MonitorCase> {};

// The reads wait for the tool's first send ('c' then '1'), so they come after everything the
// start-up prints, while the last command key is 'c'.
TEST_P(Monitor, PrintsTheLinesOfTheReportsItReads)
{
    const MonitorCase& c = GetParam();
    ToolWorld world;
    world.writeFile("can.conf", "scripted chanA a.txt 1 5 1\n");
    world.writeFile("a.txt", "await-send\n" + c.reads);

    auto tool = world.startTool();
    tool->type("\nc1");
    // The thread's lines may come before, after or even inside (a report without a line end) the
    // main thread's line about the reset: that line is taken out before anything is compared.
    auto monitoredPart = [](const std::string& output) {
        const auto before = output.find(kBeforeSend);
        if (before == std::string::npos)
            return std::string();
        std::string monitored = output.substr(before + kBeforeSend.size());
        if (const auto after = monitored.find(kAfterSend); after != std::string::npos)
            monitored.erase(after, kAfterSend.size());
        return monitored;
    };
    ASSERT_TRUE(tool->waitForOutputWhere([&](const std::string& output) {
        return output.find(kAfterSend) != std::string::npos && monitoredPart(output).starts_with(c.expected);
    })) << tool->output();
    tool->type("q");
    EXPECT_EQ(tool->waitForExit(), 0);
    EXPECT_EQ(monitoredPart(tool->output()), c.expected + (c.threadEnds ? "" : "terminating thread\n"));
}

INSTANTIATE_TEST_SUITE_P(Cases, Monitor, testing::ValuesIn(kMonitorCases),
                         [](const testing::TestParamInfo<MonitorCase>& info) { return std::string(info.param.name); });

TEST(MonitorOnSecondChannel, LinesNameChannelTwoAndItsSensorReportsAreChecked)
{
    ToolWorld world;
    world.writeFile("can.conf", "scripted chanA a.txt 1 5 1\n"
                                "scripted chanB b.txt 2 5 2\n");
    world.writeFile("a.txt", "");
    world.writeFile("b.txt", "ext-data 0x18DAF110 3 02 10 03 t=0x20\n"
                             "std-data 0x12C 2 00 2A t=0x30\n"
                             "bus-state 3 t=0x40\n");
    auto tool = world.startTool();
    ASSERT_TRUE(tool->waitForOutput("ERR CAN2 Bus state: 3 T      40 D      16\n")) << tool->output();
    tool->type("q");
    EXPECT_EQ(tool->waitForExit(), 0);
    EXPECT_NE(tool->output().find("RCV XTD CAN2 Id18daf110 Dlc3 Data  2 10  3      T      20 D      32\n"),
              std::string::npos)
        << tool->output();
    EXPECT_NE(tool->output().find("Received Best CT = 42 \n"), std::string::npos);
}

// Standard data frames show only while 'r' is the last command key. The frames come from this
// test over a virtual bus, after the tool has taken each key, so their time stamps are the
// bus's: the differences are checked against the time stamps printed.
class MonitorSwitch : public testing::Test {
protected:
    void SetUp() override
    {
        m_bus = uniqueName("cfgtest");
        m_world.writeFile("can.conf", "virtual " + m_bus + " " + m_bus + " 7 10 1\n");
        std::string error;
        m_node = canl2::BusNode::openVirtual(m_bus, error);
        ASSERT_TRUE(m_node) << error;
        m_tool = m_world.startTool();
        m_tool->type("\n");
        ASSERT_TRUE(m_tool->waitForOutput(" h: help menu q: quit\n\n"));
    }

    void pressAndWait(const char* key)
    {
        m_tool->type(key);
        ASSERT_TRUE(m_tool->waitUntilWaitingForKey());
    }

    void send(std::uint32_t id, std::uint8_t dlc, bool remote = false)
    {
        canl2::Frame frame;
        frame.id = id;
        frame.dlc = dlc;
        frame.remote = remote;
        for (std::uint8_t i = 0; i < dlc && !remote; ++i)
            frame.data[i] = static_cast<std::uint8_t>(0x10 * i + 1);
        ASSERT_EQ(m_node->send(frame), canl2::NodeStatus::Ok) << m_node->errorText();
    }

    // Waits for the line that starts with `head` and returns its time stamp and difference.
    std::pair<std::uint32_t, std::uint32_t> lineStartingWith(const std::string& head)
    {
        EXPECT_TRUE(m_tool->waitForOutput(head));
        const std::string& output = m_tool->output();
        const auto at = output.find(head);
        if (at == std::string::npos || !m_tool->waitForOutput("\n", countOf(output.substr(0, at), "\n") + 1))
            return {0, 0};
        unsigned long stamp = 0, difference = 0;
        const std::string line = m_tool->output().substr(at, m_tool->output().find('\n', at) - at);
        EXPECT_EQ(std::sscanf(line.c_str() + line.find(" T"), " T%lx D%lu", &stamp, &difference), 2) << line;
        return {static_cast<std::uint32_t>(stamp), static_cast<std::uint32_t>(difference)};
    }

    ToolWorld m_world;
    std::string m_bus;
    std::unique_ptr<canl2::BusNode> m_node;
    std::unique_ptr<ToolProcess> m_tool;
};

TEST_F(MonitorSwitch, StandardDataFramesShowOnlyAfterR)
{
    pressAndWait("r");
    send(0x310, 8);
    const auto [firstStamp, firstDifference] =
        lineStartingWith("RCV STD CAN1 Id     310 Dlc8 Data  1 11 21 31 41 51 61 71 T");
    EXPECT_EQ(firstDifference, firstStamp); // the first report of the thread

    send(0x311, 2);
    const auto [secondStamp, secondDifference] =
        lineStartingWith("RCV STD CAN1 Id     311 Dlc2 Data  1 11       T");
    EXPECT_EQ(secondDifference, secondStamp - firstStamp);

    // Any other key switches the frames off; they still move the time stamp.
    pressAndWait("1");
    send(0x312, 1);
    send(0x313, 0, true);
    const auto [remoteStamp, remoteDifference] = lineStartingWith("RCV STD CAN1 Id     313 Dlc0 REMOTE T");
    EXPECT_LT(remoteDifference, remoteStamp - secondStamp) << "measured from the hidden frame";

    pressAndWait("r");
    send(0x314, 1);
    const auto [thirdStamp, thirdDifference] =
        lineStartingWith("RCV STD CAN1 Id     314 Dlc1 Data  1        T");
    EXPECT_EQ(thirdDifference, thirdStamp - remoteStamp);

    m_tool->type("q");
    EXPECT_EQ(m_tool->waitForExit(), 0);
    EXPECT_EQ(m_tool->output().find("Id     312"), std::string::npos);
}

} // namespace
