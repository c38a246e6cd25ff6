// What every driver must do behind a channel, run once per driver: results from the bus arrive
// in order and signal the event, sends leave the channel, and closing the channel under a
// waiting reader wakes it with an error. SocketCAN runs where the kernel has a CAN interface; a
// replayed log has no bus, so its sends are only seen to succeed.

#include "canl2/replay.h"
#include "canl2/scripted_driver.h"
#include "test_support.h"
#include "vcan.h"

#include <cstdio>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

namespace {

using canl2::Frame;
using canl2_test::OpenChannel;

// How one driver is put under the contract.
class DriverUnderTest {
public:
    virtual ~DriverUnderTest() = default;
    // Why the driver cannot run here, or empty.
    virtual std::string skipReason() const { return {}; }
    // Configures a channel that will receive `incoming` from another node; returns its name.
    virtual std::string configure(const std::vector<Frame>& incoming) = 0;
    // Puts the frames on the bus once the channel reads (nothing for a script).
    virtual void deliver(const std::vector<Frame>&) {}
    // The frame the other side saw the channel send.
    virtual Frame sentFrameSeen() = 0;
    // Whether the channel reports its own sends as acknowledgements.
    virtual bool acknowledgesSends() const { return true; }
    // Whether a send reaches anyone (a replayed log has no bus: its sends succeed and go nowhere).
    virtual bool sendsReachABus() const { return true; }
    // Whether a channel configured with nothing incoming stays silent (a replay delivers its log's
    // first frame at once).
    virtual bool staysQuiet() const { return true; }

protected:
    std::unique_ptr<ScopedChannelConfig> m_config;
};

class VirtualBusUnderTest : public DriverUnderTest {
public:
    std::string configure(const std::vector<Frame>&) override
    {
        const auto name = uniqueName("vchan");
        const auto bus = uniqueName("vbus");
        m_config = std::make_unique<ScopedChannelConfig>("virtual " + name + " " + bus + " 0 0 1\n");
        std::string error;
        m_peer = canl2::BusNode::openVirtual(bus, error);
        EXPECT_TRUE(m_peer) << error;
        return name;
    }
    void deliver(const std::vector<Frame>& incoming) override
    {
        for (const auto& frame : incoming)
            ASSERT_EQ(m_peer->send(frame), canl2::NodeStatus::Ok) << m_peer->errorText();
    }
    Frame sentFrameSeen() override
    {
        Frame frame;
        EXPECT_EQ(m_peer->receive(frame, canl2_test::kHangGuardMs), canl2::NodeStatus::Ok);
        return frame;
    }

private:
    std::unique_ptr<canl2::BusNode> m_peer;
};

class SocketCanUnderTest : public DriverUnderTest {
public:
    std::string skipReason() const override { return m_vcan.skipReason; }
    std::string configure(const std::vector<Frame>&) override
    {
        const auto channel = uniqueName("scan");
        m_config = std::make_unique<ScopedChannelConfig>("socketcan " + channel + " " + m_vcan.name + " 0 0 1\n");
        std::string error;
        m_peer = canl2::BusNode::openSocketCan(m_vcan.name, error);
        EXPECT_TRUE(m_peer) << error;
        return channel;
    }
    void deliver(const std::vector<Frame>& incoming) override
    {
        for (const auto& frame : incoming)
            ASSERT_EQ(m_peer->send(frame), canl2::NodeStatus::Ok) << m_peer->errorText();
    }
    Frame sentFrameSeen() override
    {
        Frame frame;
        EXPECT_EQ(m_peer->receive(frame, canl2_test::kHangGuardMs), canl2::NodeStatus::Ok);
        return frame;
    }

private:
    VcanChoice m_vcan = findVcan();
    std::unique_ptr<canl2::BusNode> m_peer;
};

class ScriptedUnderTest : public DriverUnderTest {
public:
    std::string configure(const std::vector<Frame>& incoming) override
    {
        const auto name = uniqueName("schan");
        m_config = std::make_unique<ScopedChannelConfig>("scripted " + name + " script.txt 0 0 1\n");
        std::string script;
        for (const auto& frame : incoming) {
            // The recorded-send syntax is the read-line syntax.
            script += canl2::formatSentFrame(frame) + "\n";
        }
        m_config->write("script.txt", script);
        return name;
    }
    Frame sentFrameSeen() override
    {
        std::ifstream sends(m_config->file("script.txt.sends"));
        std::string line;
        std::getline(sends, line);
        const auto parsed = canl2::parseScript(line, "sends");
        EXPECT_TRUE(parsed.ok && parsed.script.items.size() == 1) << line;
        return parsed.ok && !parsed.script.items.empty() ? parsed.script.items[0].event.frame : Frame{};
    }
    bool acknowledgesSends() const override { return false; }
};

// A log as a channel: the incoming frames as a candump log played as fast as the channel takes them;
// with none, one frame an hour after the open, so that the channel stays quiet.
class ReplayUnderTest : public DriverUnderTest {
public:
    // The channel's player (and its index thread) goes with the test, not with the process.
    ~ReplayUnderTest() override
    {
        if (!m_name.empty())
            canl2::forgetReplay(m_name);
    }

    std::string configure(const std::vector<Frame>& incoming) override
    {
        const auto name = uniqueName("rchan");
        m_name = name;
        std::string log;
        char stamp[48];
        for (std::size_t i = 0; i < incoming.size(); ++i) {
            std::snprintf(stamp, sizeof stamp, "(1700000000.%06zu) can0 ", i + 1);
            log += stamp + candumpFrame(incoming[i]) + "\n";
        }
        if (incoming.empty())
            log = "(1700000000.000000) can0 100#00\n(1700003600.000000) can0 101#00\n";
        m_config = std::make_unique<ScopedChannelConfig>("replay " + name + " replay.log 0 0 1" +
                                                         (incoming.empty() ? "" : " speed=max") + "\n");
        m_config->write("replay.log", log);
        return name;
    }
    Frame sentFrameSeen() override { return canl2_test::dataFrame(0x300, {0x5A, 0xA5, 3, 0, 0, 0, 0, 0x42}); }
    bool acknowledgesSends() const override { return false; }
    bool sendsReachABus() const override { return false; }
    bool staysQuiet() const override { return false; }

private:
    std::string m_name;

    // "ID#DATA" or "ID#R" + length, as candump -l writes them.
    static std::string candumpFrame(const Frame& frame)
    {
        char text[64];
        int n = std::snprintf(text, sizeof text, frame.extended ? "%08X#" : "%03X#", frame.id);
        if (frame.remote)
            n += std::snprintf(text + n, sizeof text - n, "R%u", static_cast<unsigned>(frame.dlc));
        for (unsigned i = 0; !frame.remote && i < frame.dlc; ++i)
            n += std::snprintf(text + n, sizeof text - n, "%02X", frame.data[i]);
        return text;
    }
};

struct DriverCase {
    std::string name;
    std::function<std::unique_ptr<DriverUnderTest>()> make;
    friend void PrintTo(const DriverCase& driver, std::ostream* out) { *out << driver.name; }
};

class DriverContract : public testing::TestWithParam<DriverCase> {
protected:
    void SetUp() override
    {
        m_driver = GetParam().make();
        if (const auto reason = m_driver->skipReason(); !reason.empty())
            GTEST_SKIP() << reason;
    }
    std::unique_ptr<DriverUnderTest> m_driver;
};

std::vector<Frame> mixedTraffic()
{
    std::vector<Frame> frames;
    for (std::uint32_t i = 0; i < 40; ++i)
        frames.push_back(canl2_test::sequenceFrame(0x310 + (i % 16), i));
    Frame remote;
    remote.id = 0x311;
    remote.remote = true;
    remote.dlc = 8;
    frames.push_back(remote);
    frames.push_back(canl2_test::dataFrame(0x18FF0001, {1, 2, 3}, true));
    Frame extendedRemote = remote;
    extendedRemote.id = 0x18FF0002;
    extendedRemote.extended = true;
    frames.push_back(extendedRemote);
    frames.push_back(canl2_test::dataFrame(0x12C, {}));
    return frames;
}

TEST_P(DriverContract, FramesFromTheBusArriveInOrderWithTheirKinds)
{
    const auto incoming = mixedTraffic();
    OpenChannel channel(m_driver->configure(incoming));
    m_driver->deliver(incoming);
    const auto results = channel.collect(incoming.size());
    ASSERT_EQ(results.size(), incoming.size());
    std::uint32_t previousStamp = results[0].record.timeStamp;
    for (std::size_t i = 0; i < incoming.size(); ++i) {
        const auto& frame = incoming[i];
        const auto& record = results[i].record;
        EXPECT_EQ(results[i].result, canl2::resultForFrame(frame, false)) << "result " << i;
        EXPECT_EQ(record.identifier, frame.id) << "result " << i;
        EXPECT_EQ(record.dataLength, frame.dlc) << "result " << i;
        if (!frame.remote) {
            EXPECT_TRUE(std::equal(frame.data.begin(), frame.data.begin() + frame.dlc, record.data)) << "result " << i;
        }
        EXPECT_GE(static_cast<std::int32_t>(record.timeStamp - previousStamp), 0) << "time runs forward";
        previousStamp = record.timeStamp;
    }
    ReceiveRecord record{};
    EXPECT_EQ(CANL2_read_ac(channel.handle(), &record), canl2::kNothing);
    const auto counters = channel.counters();
    EXPECT_EQ(counters.received, incoming.size());
    EXPECT_EQ(counters.delivered, incoming.size());
    EXPECT_EQ(counters.dropped, 0u);
}

TEST_P(DriverContract, SendLeavesTheChannelAndIsAcknowledged)
{
    OpenChannel channel(m_driver->configure({}));
    const std::uint8_t command[8] = {0x5A, 0xA5, 3, 0, 0, 0, 0, 0x42};
    ASSERT_EQ(CANL2_send_data(channel.handle(), 0x300, canl2::kFormatStandard, 8, command), 0)
        << canl2::lastErrorText();
    if (!m_driver->sendsReachABus())
        return;
    const Frame seen = m_driver->sentFrameSeen();
    EXPECT_EQ(seen, canl2_test::dataFrame(0x300, {0x5A, 0xA5, 3, 0, 0, 0, 0, 0x42}));
    if (!m_driver->acknowledgesSends())
        return;
    const auto results = channel.collect(1);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].result, canl2::kStdDataAck);
    EXPECT_EQ(results[0].record.identifier, 0x300u);
    EXPECT_EQ(results[0].record.data[7], 0x42);
}

TEST_P(DriverContract, ClosingUnderAWaitingReaderWakesItWithAnError)
{
    OpenChannel channel(m_driver->configure({}));
    const CanHandle handle = channel.handle();
    std::atomic<int> readerResult{1};
    std::thread reader([&] {
        // Waits the way the tools do: on the event, without a time-out, reading what comes.
        while (platform::waitFor(channel.event(), platform::kWaitForever).signaled()) {
            ReceiveRecord record{};
            const int result = CANL2_read_ac(handle, &record);
            if (result <= 0) {
                readerResult = result;
                break;
            }
        }
    });
    EXPECT_EQ(INIL2_close_channel(handle), 0);
    reader.join();
    EXPECT_EQ(readerResult.load(), canl2::kErrorChannelClosed);
}

TEST_P(DriverContract, EventClosedByTheCallerBeforeTheChannelIsNeverSignalledAgain)
{
    // The Configuration Tool closes its events before its channels; the descriptor number of
    // the closed event may by then belong to something else.
    if (!m_driver->staysQuiet())
        GTEST_SKIP() << "its first frame may signal the event after the caller closed it, which only a quiet channel rules out";
    const auto name = m_driver->configure({});
    CanHandle handle = -1;
    ASSERT_EQ(INIL2_initialize_channel(&handle, name.c_str()), 0) << canl2::lastErrorText();
    auto event = std::make_unique<platform::Event>(platform::ResetMode::Automatic);
    FifoModeConfig config{};
    config.event = event.get();
    ASSERT_EQ(CANL2_initialize_fifo_mode(handle, &config), 0);
    const int closedFd = event->fd();
    event.reset();
    platform::Event successor(platform::ResetMode::Automatic);
    if (successor.fd() != closedFd)
        GTEST_SKIP() << "the descriptor was not reused";
    EXPECT_EQ(INIL2_close_channel(handle), 0); // the close signals the channel's event
    EXPECT_FALSE(successor.tryWait());
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, DriverContract,
    testing::Values(DriverCase{"Virtual", [] { return std::make_unique<VirtualBusUnderTest>(); }},
                    DriverCase{"SocketCan", [] { return std::make_unique<SocketCanUnderTest>(); }},
                    DriverCase{"Scripted", [] { return std::make_unique<ScriptedUnderTest>(); }},
                    DriverCase{"Replay", [] { return std::make_unique<ReplayUnderTest>(); }}),
    [](const auto& info) { return info.param.name; });

} // namespace
