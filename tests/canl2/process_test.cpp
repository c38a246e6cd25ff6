// Channels and the virtual bus across real processes (the peer program in this folder).

#include "canl2/channel_lock.h"
#include "canl2/virtual_bus.h"
#include "test_support.h"

#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <signal.h>
#include <thread>
#include <unistd.h>

namespace {

using canl2_test::OpenChannel;

// Sends `count` sequence frames on the channel and checks what comes back: our own
// acknowledgements and the echo peer's answers (id + 1), each stream in order.
void exchange(OpenChannel& channel, std::uint32_t id, std::uint32_t first, std::uint32_t count)
{
    for (std::uint32_t i = first; i < first + count; ++i) {
        const auto frame = canl2_test::sequenceFrame(id, i);
        ASSERT_EQ(CANL2_send_data(channel.handle(), id, canl2::kFormatStandard, 8, frame.data.data()), 0)
            << canl2::lastErrorText();
    }
    const auto results = channel.collect(2 * count);
    ASSERT_EQ(results.size(), 2 * count);
    std::uint32_t nextAck = first, nextEcho = first;
    for (const auto& read : results) {
        const std::uint32_t sequence = canl2_test::sequenceOf(read.record.data);
        if (read.result == canl2::kStdDataAck) {
            EXPECT_EQ(read.record.identifier, id);
            EXPECT_EQ(sequence, nextAck++);
        } else {
            ASSERT_EQ(read.result, canl2::kStdData);
            EXPECT_EQ(read.record.identifier, id + 1);
            EXPECT_EQ(sequence, nextEcho++);
        }
    }
    EXPECT_EQ(nextAck, first + count);
    EXPECT_EQ(nextEcho, first + count);
}

class VirtualBusProcesses : public testing::Test {
protected:
    VirtualBusProcesses()
        : m_bus(uniqueName("pbus")), m_channel(uniqueName("pchan")),
          m_config("virtual " + m_channel + " " + m_bus + " 0 0 1\n")
    {
    }
    std::string m_bus;
    std::string m_channel;
    ScopedChannelConfig m_config;
};

TEST_F(VirtualBusProcesses, TwoProcessesExchangeFramesInOrder)
{
    OpenChannel channel(m_channel);
    ChildProcess echo({canl2_test::peerProgram(), "echo", m_bus, "2000"}, canl2_test::outputOnPipe());
    ASSERT_EQ(echo.readLine(), "ready");
    exchange(channel, 0x300, 0, 2000);
    EXPECT_EQ(echo.wait(), 0);
}

TEST_F(VirtualBusProcesses, AThirdNodeJoinsAndLeavesWithoutDisturbingTheOthers)
{
    OpenChannel channel(m_channel);
    ChildProcess echo({canl2_test::peerProgram(), "echo", m_bus, "300"}, canl2_test::outputOnPipe());
    ASSERT_EQ(echo.readLine(), "ready");
    exchange(channel, 0x300, 0, 100);
    {
        ChildProcess third({canl2_test::peerProgram(), "listen", m_bus, "0x301", "100"}, canl2_test::outputOnPipe());
        ASSERT_EQ(third.readLine(), "ready");
        exchange(channel, 0x300, 100, 100); // the third hears the echoes, in order
        EXPECT_EQ(third.readLine(), "got 100 lost 0");
        EXPECT_EQ(third.wait(), 0);
    }
    exchange(channel, 0x300, 200, 100);
    EXPECT_EQ(echo.wait(), 0);
}

TEST_F(VirtualBusProcesses, AKilledChannelNodeNeverHoldsTheBusBack)
{
    // A channel node holds senders back while it is behind; once its process is dead the bus
    // must flow past it. Its process is stopped first, so it is surely behind when it dies.
    const auto heldChannel = uniqueName("pheld");
    ScopedChannelConfig config("virtual " + m_channel + " " + m_bus + " 0 0 1 fifo=65536\n"
                               "virtual " + heldChannel + " " + m_bus + " 0 0 2\n");
    OpenChannel channel(m_channel);
    ChildProcess holder({canl2_test::peerProgram(), "hold", heldChannel}, canl2_test::outputOnPipe());
    ASSERT_EQ(holder.readLine(), "ready");
    holder.signal(SIGSTOP);

    ChildProcess sender({canl2_test::peerProgram(), "send", m_bus, "0x123", "20000"}, canl2_test::outputOnPipe());
    ASSERT_EQ(sender.readLine(), "ready");
    holder.signal(SIGKILL);
    EXPECT_EQ(holder.wait(), -1);
    EXPECT_EQ(sender.wait(), 0);

    const auto results = channel.collect(20000);
    ASSERT_EQ(results.size(), 20000u);
    std::uint32_t outOfOrder = 0;
    for (std::uint32_t i = 0; i < results.size(); ++i)
        outOfOrder += canl2_test::sequenceOf(results[i].record.data) != i;
    EXPECT_EQ(outOfOrder, 0u);
    EXPECT_EQ(channel.counters().dropped, 0u);
}

TEST_F(VirtualBusProcesses, ChannelHeldByAnotherProcessShowsOpenAndIsFreedWhenItIsKilled)
{
    auto channelOpen = [&] {
        std::uint32_t size = 0, count = 0;
        EXPECT_EQ(CANL2_get_all_CAN_channels(0, &size, &count, nullptr), 0);
        std::vector<ChannelInfo> list(count);
        EXPECT_EQ(CANL2_get_all_CAN_channels(size, &size, &count, list.data()), 0);
        return count == 1 && list[0].open != 0;
    };
    EXPECT_FALSE(channelOpen());
    ChildProcess holder({canl2_test::peerProgram(), "hold", m_channel}, canl2_test::outputOnPipe());
    ASSERT_EQ(holder.readLine(), "ready");
    EXPECT_TRUE(channelOpen());
    CanHandle handle = -1;
    EXPECT_EQ(INIL2_initialize_channel(&handle, m_channel.c_str()), canl2::kErrorChannelInUse);

    holder.signal(SIGKILL);
    holder.wait();
    EXPECT_FALSE(channelOpen());
    ASSERT_EQ(INIL2_initialize_channel(&handle, m_channel.c_str()), 0);
    EXPECT_EQ(INIL2_close_channel(handle), 0);
    // The close removes the lock file, the one the killed holder left included: none pile up.
    for (const auto& entry : std::filesystem::directory_iterator(canl2::channelLockDirectory()))
        EXPECT_EQ(entry.path().filename().string().find(m_channel), std::string::npos) << entry.path();
}

// As on a real bus: a sender far ahead of a reader that does not read is never waited for; what the
// channel has no room for is lost at its FIFO (or, a whole ring behind, on the bus), and counted.
TEST_F(VirtualBusProcesses, NowaitChannelHoldsNoSenderBackAndCountsWhatItLoses)
{
    ScopedChannelConfig config("virtual " + m_channel + " " + m_bus + " 0 0 1 fifo=16 nowait\n");
    OpenChannel channel(m_channel);
    constexpr std::uint64_t kSent = 3 * canl2::kVirtualBusRingFrames;
    ChildProcess sender({canl2_test::peerProgram(), "send", m_bus, "0x200", std::to_string(kSent)},
                        canl2_test::outputOnPipe());
    ASSERT_EQ(sender.readLine(), "ready");
    ASSERT_EQ(sender.wait(), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(canl2_test::kHangGuardMs);
    while (channel.counters().received + channel.counters().lostOnBus < kSent &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const auto counters = channel.counters();
    EXPECT_EQ(counters.received + counters.lostOnBus, kSent);
    EXPECT_EQ(counters.dropped, counters.received - 16);
    EXPECT_EQ(counters.delivered, 0u);
}

TEST_F(VirtualBusProcesses, FifoOverflowIsCounted)
{
    ScopedChannelConfig config("virtual " + m_channel + " " + m_bus + " 0 0 1 fifo=16\n");
    OpenChannel channel(m_channel);
    ChildProcess sender({canl2_test::peerProgram(), "send", m_bus, "0x200", "100"}, canl2_test::outputOnPipe());
    ASSERT_EQ(sender.readLine(), "ready");
    ASSERT_EQ(sender.wait(), 0);
    // Nobody reads: after the grace time the reader counts as stalled, the newest are dropped.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(canl2_test::kHangGuardMs);
    while (channel.counters().received < 100 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    auto counters = channel.counters();
    EXPECT_EQ(counters.received, 100u);
    EXPECT_EQ(counters.dropped, 84u);

    std::vector<std::uint32_t> sequences;
    ReceiveRecord record{};
    while (CANL2_read_ac(channel.handle(), &record) > 0)
        sequences.push_back(canl2_test::sequenceOf(record.data));
    ASSERT_EQ(sequences.size(), 16u);
    for (std::uint32_t i = 0; i < 16; ++i)
        EXPECT_EQ(sequences[i], i) << "the oldest are kept";
    EXPECT_EQ(channel.counters().delivered, 16u);
}

TEST(VirtualBus, IsRemovedWhenItsLastNodeLeaves)
{
    const auto bus = uniqueName("gone");
    std::string error;
    auto first = canl2::BusNode::openVirtual(bus, error);
    ASSERT_TRUE(first) << error;
    auto second = canl2::BusNode::openVirtual(bus, error);
    ASSERT_TRUE(second) << error;
    EXPECT_TRUE(std::filesystem::exists(canl2::virtualBusPath(bus)));
    first.reset();
    EXPECT_TRUE(std::filesystem::exists(canl2::virtualBusPath(bus)));
    second.reset();
    EXPECT_FALSE(std::filesystem::exists(canl2::virtualBusPath(bus)));
}

TEST(VirtualBus, FileOfAnotherLayoutIsTakenOverOnlyWhenNoNodeLivesOnIt)
{
    const auto bus = uniqueName("stale");
    const auto path = canl2::virtualBusPath(bus);
    {
        std::ofstream stale(path);
        stale << "a bus file of some other build";
    }
    ::chmod(path.c_str(), 0600); // as every build of ours makes it
    // A live node of that other build: a lock on its node byte.
    const int other = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0);
    struct flock lock{};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 3;
    lock.l_len = 1;
    ASSERT_EQ(::fcntl(other, F_OFD_SETLK, &lock), 0);
    std::string error;
    EXPECT_FALSE(canl2::BusNode::openVirtual(bus, error));
    EXPECT_NE(error.find(path + " is in use by programs with another bus layout"), std::string::npos) << error;

    ::close(other); // that node is gone
    auto node = canl2::BusNode::openVirtual(bus, error);
    ASSERT_TRUE(node) << error;
    auto peer = canl2::BusNode::openVirtual(bus, error);
    ASSERT_TRUE(peer) << error;
    ASSERT_EQ(node->send(canl2_test::sequenceFrame(0x42, 7)), canl2::NodeStatus::Ok);
    canl2::Frame frame;
    ASSERT_EQ(peer->receive(frame, canl2_test::kHangGuardMs), canl2::NodeStatus::Ok);
    EXPECT_EQ(canl2_test::sequenceOf(frame.data.data()), 7u);
}

TEST(VirtualBus, RejectsNamesThatAreNoFileNames)
{
    std::string error;
    for (const char* name : {"", "../etc", "a/b", ".hidden", "with space"}) {
        EXPECT_FALSE(canl2::BusNode::openVirtual(name, error)) << name;
        EXPECT_NE(error.find("invalid virtual bus name"), std::string::npos);
    }
    EXPECT_FALSE(canl2::BusNode::open("pcan", "x", error));
    EXPECT_NE(error.find("unknown CAN driver 'pcan'"), std::string::npos) << error;
}

TEST(VirtualBus, PlainNodeThatReadsTooSlowlyLosesTheOldestAndCountsThem)
{
    const auto bus = uniqueName("slow");
    std::string error;
    auto sender = canl2::BusNode::openVirtual(bus, error);
    auto slow = canl2::BusNode::openVirtual(bus, error);
    ASSERT_TRUE(sender && slow) << error;
    const std::uint32_t total = canl2::kVirtualBusRingFrames + 100;
    for (std::uint32_t i = 0; i < total; ++i)
        ASSERT_EQ(sender->send(canl2_test::sequenceFrame(0x100, i)), canl2::NodeStatus::Ok);
    canl2::Frame frame;
    ASSERT_EQ(slow->receive(frame, canl2_test::kHangGuardMs), canl2::NodeStatus::Ok);
    EXPECT_EQ(canl2_test::sequenceOf(frame.data.data()), 100u);
    EXPECT_EQ(slow->framesLost(), 100u);
    EXPECT_EQ(sender->receive(frame, 0), canl2::NodeStatus::TimedOut) << "a node does not hear itself";
}

TEST(VirtualBus, ShortReceiveTimeoutsAreWaitedInFullNotSpun)
{
    // A caller that paces itself with timeouts of a few milliseconds (the simulator between its
    // cycles) must sleep that long; a remainder below one millisecond once rounded down to 0 and
    // turned each wait into a spin. Only the lower bound is checked: a busy machine may wait longer.
    std::string error;
    auto node = canl2::BusNode::openVirtual(uniqueName("timeout"), error);
    ASSERT_TRUE(node) << error;
    canl2::Frame frame;
    for (const int timeoutMs : {1, 2, 5}) {
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(node->receive(frame, timeoutMs), canl2::NodeStatus::TimedOut);
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(timeoutMs)) << timeoutMs;
    }
}

} // namespace
