// The whole acquisition path, on the virtual bus and on SocketCAN: every frame the sensor
// simulator sent must reach ProcessPkt exactly once and in order. On the virtual bus the simulator
// sends as fast as the bus takes; a SocketCAN interface holds no sender back, so there it sends
// at a steady rate. SocketCAN is skipped where the kernel has no vcan interface.

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "can_test_support.h"
#include "child_process.h"
#include "canl2/canl2.h"
#include "test_tool/can/batch_registry.h"
#include "test_tool/can/can_acquisition.h"
#include "test_tool/can/softing_can.h"
#include "vcan.h"
#include "unique_name.h"

namespace {

struct Frame {
    std::uint32_t id = 0;
    std::uint8_t data[8] = {};
    bool operator==(const Frame& other) const
    {
        return id == other.id && std::memcmp(data, other.data, sizeof data) == 0;
    }
};

// The standard data frames of a candump -l log, in order ("(time) iface 314#288A2488943CB400").
std::vector<Frame> readCandumpLog(const std::string& path)
{
    std::vector<Frame> frames;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const auto space = line.rfind(' ');
        const auto hash = line.find('#', space);
        if (space == std::string::npos || hash == std::string::npos || hash - space - 1 != 3)
            continue; // extended identifiers are not radar records
        const std::string data = line.substr(hash + 1);
        if (!data.empty() && data[0] == 'R')
            continue;
        Frame frame;
        frame.id = static_cast<std::uint32_t>(std::stoul(line.substr(space + 1, 3), nullptr, 16));
        for (std::size_t i = 0; i + 1 < data.size() && i / 2 < 8; i += 2)
            frame.data[i / 2] = static_cast<std::uint8_t>(std::stoul(data.substr(i, 2), nullptr, 16));
        frames.push_back(frame);
    }
    return frames;
}

// Where the simulator and the Test Tool's channel meet.
struct Bus {
    std::string skipReason;
    std::string configLine;                   // the Test Tool's channel
    std::vector<std::string> simulatorOptions; // the bus and the traffic
    std::size_t atLeast;                      // frames the run must carry
};

Bus virtualBus()
{
    const std::string bus = nameOfThisProcess("reader-e2e");
    // A FIFO as large as the driver allows: a loaded machine may hold the reader back a while.
    // 9 sensors x 8 objects x 1400 cycles: at least 100,000 frames.
    return {"", "virtual " + bus + " " + bus + " 0 0 1 fifo=1048576\n",
            {"--bus", bus, "--rate", "max", "--objects", "8", "--count", "1400"}, 100000};
}

Bus socketCan()
{
    const VcanChoice vcan = findVcan();
    // 9 sensors x 8 objects every 20 ms, 100 cycles: 7,200 frames in about two seconds.
    return {vcan.skipReason, "socketcan " + nameOfThisProcess("reader-e2e") + " " + vcan.name +
            " 0 0 1 fifo=1048576\n",
            {"--socketcan", vcan.name, "--period", "20", "--objects", "8", "--count", "100"}, 7200};
}

struct BusCase {
    const char* name;
    Bus (*make)(); // called in the test: a skipped bus is looked at no earlier
};

void PrintTo(const BusCase& bus, std::ostream* out)
{
    *out << bus.name;
}

class PipelineEndToEnd : public testing::TestWithParam<BusCase> {};

TEST_P(PipelineEndToEnd, EverySimulatedFrameReachesProcessPktExactlyOnceAndInOrder)
{
#ifndef KELVANORE_RADAR_SIM
    GTEST_SKIP() << "the sensor simulator is not built";
#else
    const Bus bus = GetParam().make();
    if (!bus.skipReason.empty())
        GTEST_SKIP() << bus.skipReason;
    resetTargetStore();
    LogCapture log;
    MessageBoxRecorder boxes;
    TempDir dir;
    ScopedChannelConfig config(bus.configLine);

    std::mutex lock;
    std::vector<Frame> decoded;
    decoded.reserve(110000);
    std::atomic<int> isExit{0};
    CanAcquisition acquisition(nullptr, isExit);
    acquisition.setBatchTap([&](const CanRecord* records, std::size_t count) {
        std::lock_guard guard(lock);
        for (std::size_t i = 0; i < count; ++i) {
            Frame frame;
            frame.id = records[i].id;
            std::memcpy(frame.data, records[i].data, sizeof frame.data);
            decoded.push_back(frame);
        }
    });
    ASSERT_EQ(acquisition.start(), 0);
    CSoftingCan* const can = acquisition.reader();

    const std::string simLog = dir.file("sim.log");
    std::vector<std::string> simulator = {KELVANORE_RADAR_SIM};
    simulator.insert(simulator.end(), bus.simulatorOptions.begin(), bus.simulatorOptions.end());
    simulator.insert(simulator.end(), {"--seed", "5", "--quiet", "--log", simLog});
    ChildProcess sim(simulator);
    ASSERT_GT(sim.pid(), 0);
    const int status = sim.waitForEnd(300000) ? sim.rawStatus() : -1;
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    const std::vector<Frame> sent = readCandumpLog(simLog);
    ASSERT_GE(sent.size(), bus.atLeast);
    const bool allArrived = waitUntil([&] {
        std::lock_guard guard(lock);
        return decoded.size() >= sent.size();
    }, 60000);

    ChannelCounters channel{};
    CANL2_get_fifo_counters(can->channelHandle(), &channel);
    const ReaderCounters reader = can->counters();
    const ProcessingCounters processing = acquisition.processing()->counters();
    acquisition.stop();
    BatchRegistry::instance().releaseRetired();

    EXPECT_TRUE(allArrived) << decoded.size() << " of " << sent.size() << " frames arrived";
    EXPECT_EQ(channel.lostOnBus, 0u);
    EXPECT_EQ(channel.dropped, 0u);
    EXPECT_EQ(reader.framesStored, sent.size());
    EXPECT_EQ(reader.framesDropped, 0u);
    EXPECT_EQ(reader.batchesUnsent, 0u);
    EXPECT_EQ(processing.recordsProcessed, sent.size());
    EXPECT_EQ(processing.messagesRejected, 0u);
    ASSERT_EQ(decoded.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i)
        ASSERT_EQ(decoded[i], sent[i]) << "frame " << i << " of " << sent.size();
    EXPECT_TRUE(boxes.texts().empty());
    resetTargetStore();
#endif
}

INSTANTIATE_TEST_SUITE_P(Buses, PipelineEndToEnd,
                         testing::Values(BusCase{"VirtualBus", virtualBus}, BusCase{"SocketCan", socketCan}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
