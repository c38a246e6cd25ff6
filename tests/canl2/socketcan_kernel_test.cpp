// What only a kernel with CAN shows of the SocketCAN driver: error frames on the interface become
// the read results the CAN layer defines for them, an interface taken down under an open channel
// ends its reads with an error instead of a hang, and CAN FD frames are counted and skipped.
// Skipped where the kernel has no CAN or no vcan interface.

#include "test_support.h"
#include "vcan.h"

#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <net/if.h> // before any linux/ header that pulls in linux/if.h
#include <linux/can.h>
#include <linux/can/error.h>
#include <linux/can/raw.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using canl2_test::OpenChannel;
using canl2_test::ReadResult;

// A raw socket on an interface that writes whatever frame it is given, error frames and CAN FD
// frames included: the other node on the bus.
class RawCanSocket {
public:
    explicit RawCanSocket(const std::string& interfaceName)
    {
        m_fd = ::socket(PF_CAN, SOCK_RAW | SOCK_CLOEXEC, CAN_RAW);
        const int on = 1;
        sockaddr_can address{};
        address.can_family = AF_CAN;
        address.can_ifindex = static_cast<int>(::if_nametoindex(interfaceName.c_str()));
        if (m_fd < 0 || ::setsockopt(m_fd, SOL_CAN_RAW, CAN_RAW_FD_FRAMES, &on, sizeof on) != 0 ||
            ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            ADD_FAILURE() << "raw socket on " << interfaceName << ": " << std::strerror(errno);
    }
    ~RawCanSocket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    template <typename KernelFrame> void write(const KernelFrame& frame)
    {
        EXPECT_EQ(::write(m_fd, &frame, sizeof frame), static_cast<ssize_t>(sizeof frame)) << std::strerror(errno);
    }

private:
    int m_fd = -1;
};

can_frame classicFrame(canid_t id, std::uint8_t firstByte)
{
    can_frame frame{};
    frame.can_id = id;
    frame.len = 1;
    frame.data[0] = firstByte;
    return frame;
}

// A channel of this test on the interface, open in FIFO mode.
class ChannelOn {
public:
    explicit ChannelOn(const std::string& interfaceName)
        : m_name(uniqueName("kernel")), m_config("socketcan " + m_name + " " + interfaceName + " 0 0 1\n"),
          m_channel(m_name)
    {
    }
    OpenChannel& operator*() { return m_channel; }
    OpenChannel* operator->() { return &m_channel; }

private:
    std::string m_name;
    ScopedChannelConfig m_config;
    OpenChannel m_channel;
};

struct ErrorFrameCase {
    const char* name;
    canid_t errorClass;         // CAN_ERR_... bits besides CAN_ERR_FLAG
    std::uint8_t controller;    // data[1]: CAN_ERR_CRTL_... status
    std::vector<int> results;   // what CANL2_read_ac gives for it
    std::vector<int> busStates; // the state of each result 5, in order
};

void PrintTo(const ErrorFrameCase& c, std::ostream* out)
{
    *out << c.name;
}

const ErrorFrameCase kErrorFrameCases[] = {
    {"ProtocolViolationIsAnErrorFrame", CAN_ERR_PROT, 0, {canl2::kErrorFrame}, {}},
    {"MissingAcknowledgeIsAnErrorFrame", CAN_ERR_ACK, 0, {canl2::kErrorFrame}, {}},
    {"ErrorPassiveIsABusStateChange", CAN_ERR_CRTL, CAN_ERR_CRTL_RX_PASSIVE, {canl2::kBusStateChange},
     {canl2::kBusStatePassive}},
    {"BusOffIsABusStateChange", CAN_ERR_BUSOFF, 0, {canl2::kBusStateChange}, {canl2::kBusStateOff}},
    {"RestartIsBackToActive", CAN_ERR_RESTARTED, 0, {canl2::kBusStateChange}, {canl2::kBusStateActive}},
    {"BusErrorWithWarningGivesBothInThatOrder", CAN_ERR_BUSERROR | CAN_ERR_CRTL, CAN_ERR_CRTL_TX_WARNING,
     {canl2::kErrorFrame, canl2::kBusStateChange}, {canl2::kBusStateWarning}},
    {"LostArbitrationAloneGivesNothing", CAN_ERR_LOSTARB, 0, {}, {}},
};

class SocketCanErrorFrames : public testing::TestWithParam<ErrorFrameCase> {
protected:
    void SetUp() override
    {
        if (!m_vcan.skipReason.empty())
            GTEST_SKIP() << m_vcan.skipReason;
    }
    VcanChoice m_vcan = findVcan();
};

TEST_P(SocketCanErrorFrames, ReachTheReadResultsTheCanLayerDefines)
{
    const ErrorFrameCase& c = GetParam();
    ChannelOn channel(m_vcan.name);
    RawCanSocket bus(m_vcan.name);
    can_frame error{};
    error.can_id = CAN_ERR_FLAG | c.errorClass;
    error.len = CAN_ERR_DLC;
    error.data[1] = c.controller;
    bus.write(error);
    // A data frame after it shows that nothing else came of the error frame.
    bus.write(classicFrame(0x7F0, 0x5A));

    const auto results = channel->collect(c.results.size() + 1);
    ASSERT_EQ(results.size(), c.results.size() + 1);
    std::vector<int> busStates;
    for (std::size_t i = 0; i < c.results.size(); ++i) {
        EXPECT_EQ(results[i].result, c.results[i]) << "result " << i;
        if (results[i].result == canl2::kBusStateChange)
            busStates.push_back(results[i].record.busState);
    }
    EXPECT_EQ(busStates, c.busStates);
    EXPECT_EQ(results.back().result, canl2::kStdData);
    EXPECT_EQ(results.back().record.identifier, 0x7F0u);
    EXPECT_EQ(results.back().record.data[0], 0x5A);
}

INSTANTIATE_TEST_SUITE_P(Cases, SocketCanErrorFrames, testing::ValuesIn(kErrorFrameCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SocketCanInterfaceDown, ReadsEndWithTheSystemsReasonAndNothingHangs)
{
    OwnVcan vcan;
    if (!vcan.error().empty())
        GTEST_SKIP() << vcan.error();
    ChannelOn channel(vcan.name());
    const CanHandle handle = channel->handle();
    std::atomic<int> readerResult{1};
    std::string readerError;
    std::thread reader([&] {
        // Waits the way the tools do: on the event, without a time-out, then drains.
        if (!platform::waitFor(channel->event(), platform::kWaitForever).signaled())
            return;
        ReceiveRecord record{};
        int result;
        while ((result = CANL2_read_ac(handle, &record)) > 0) {
        }
        readerResult = result;
        readerError = canl2::lastErrorText();
    });
    ASSERT_TRUE(vcan.setUp(false)) << vcan.error();
    reader.join();
    EXPECT_EQ(readerResult.load(), canl2::kErrorDriver);
    EXPECT_NE(readerError.find(std::strerror(ENETDOWN)), std::string::npos) << readerError;
    ReceiveRecord record{};
    EXPECT_EQ(CANL2_read_ac(handle, &record), canl2::kErrorDriver) << "the channel stays failed";
    EXPECT_EQ(INIL2_close_channel(handle), 0);
}

TEST(SocketCanFdFrames, AreCountedAndSkippedBetweenClassicalFrames)
{
    const VcanChoice vcan = findVcan(true);
    if (!vcan.skipReason.empty())
        GTEST_SKIP() << vcan.skipReason;
    ChannelOn channel(vcan.name);
    RawCanSocket bus(vcan.name);
    bus.write(classicFrame(0x100, 1));
    canfd_frame longFrame{};
    longFrame.can_id = 0x101;
    longFrame.len = CANFD_MAX_DLEN;
    longFrame.flags = CANFD_BRS;
    std::memset(longFrame.data, 0xEE, sizeof longFrame.data);
    bus.write(longFrame);
    canfd_frame shortFrame{}; // as short as a classical frame, still CAN FD
    shortFrame.can_id = 0x102;
    shortFrame.len = 8;
    bus.write(shortFrame);
    bus.write(classicFrame(0x103, 4));

    const auto results = channel->collect(2);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].record.identifier, 0x100u);
    EXPECT_EQ(results[1].record.identifier, 0x103u);
    EXPECT_EQ(results[1].record.data[0], 4);
    const ChannelCounters counters = channel->counters();
    EXPECT_EQ(counters.skipped, 2u);
    EXPECT_EQ(counters.received, 2u);
    EXPECT_EQ(counters.lostOnBus, 0u);
}

} // namespace
