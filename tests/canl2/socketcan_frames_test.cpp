// The kernel frame conversions of the SocketCAN driver, without the kernel.

#include "canl2/socketcan_frames.h"

#include <gtest/gtest.h>
#include <linux/can/error.h>

namespace {

// canId holds the identifier together with the kernel flag bits. own marks a frame this channel
// sent that came back from the bus.
struct KernelFrame {
    std::string name;
    canid_t canId;
    std::uint8_t len;
    std::vector<std::uint8_t> data;
    bool own;
    std::vector<int> results; // what it becomes, in order
    int busState;             // of the kBusStateChange result, if any
    friend void PrintTo(const KernelFrame& row, std::ostream* out) { *out << row.name; }
};

class FromKernelFrame : public testing::TestWithParam<KernelFrame> {};

TEST_P(FromKernelFrame, BecomesItsReadResults)
{
    const auto& row = GetParam();
    // Zero-initialised, so data bytes the row does not list read as 0.
    can_frame raw{};
    raw.can_id = row.canId;
    raw.len = row.len;
    std::copy(row.data.begin(), row.data.end(), raw.data);
    // Two slots are enough: one kernel frame gives at most an error frame and a state change, as
    // ErrorWithStateChangeGivesBoth shows.
    canl2::BusEvent events[2];
    // The stamp 0xCAFE must reach every event made from the frame.
    const auto count = canl2::eventsFromCanFrame(raw, row.own, 0xCAFE, events);
    std::vector<int> results;
    for (std::size_t i = 0; i < count; ++i) {
        results.push_back(events[i].result);
        EXPECT_EQ(events[i].frame.timeStamp, 0xCAFEu);
        if (events[i].result == canl2::kBusStateChange) {
            EXPECT_EQ(events[i].busState, row.busState);
        }
    }
    EXPECT_EQ(results, row.results);
}

constexpr canid_t kErr = CAN_ERR_FLAG;

// An own frame turns each data or remote kind into its acknowledged kind. Protocol and missing-ack
// errors become error frames. Controller warning, passive, active, bus-off and restart become a
// state change with states 1, 2, 0, 3 and 0. When a frame has both, the error frame comes before
// the state. A controller overflow alone gives no events.
INSTANTIATE_TEST_SUITE_P(
    Table, FromKernelFrame,
    testing::Values(
        KernelFrame{"StdData", 0x310, 2, {1, 2}, false, {1}, 0},
        KernelFrame{"StdRemote", 0x310 | CAN_RTR_FLAG, 8, {}, false, {2}, 0},
        KernelFrame{"ExtData", 0x18FF0001 | CAN_EFF_FLAG, 8, {}, false, {9}, 0},
        KernelFrame{"ExtRemote", 0x18FF0001 | CAN_EFF_FLAG | CAN_RTR_FLAG, 0, {}, false, {12}, 0},
        KernelFrame{"OwnStdDataIsAck", 0x300, 8, {}, true, {3}, 0},
        KernelFrame{"OwnStdRemoteIsAck", 0x300 | CAN_RTR_FLAG, 0, {}, true, {8}, 0},
        KernelFrame{"OwnExtDataIsAck", 0x1000 | CAN_EFF_FLAG, 1, {9}, true, {10}, 0},
        KernelFrame{"OwnExtRemoteIsAck", 0x1000 | CAN_EFF_FLAG | CAN_RTR_FLAG, 1, {}, true, {11}, 0},
        KernelFrame{"ProtocolViolationIsErrorFrame", kErr | CAN_ERR_PROT, 8, {0, 0, CAN_ERR_PROT_BIT0}, false, {15}, 0},
        KernelFrame{"MissingAckIsErrorFrame", kErr | CAN_ERR_ACK, 8, {}, false, {15}, 0},
        KernelFrame{"ControllerWarning", kErr | CAN_ERR_CRTL, 8, {0, CAN_ERR_CRTL_RX_WARNING}, false, {5}, 1},
        KernelFrame{"ControllerPassive", kErr | CAN_ERR_CRTL, 8, {0, CAN_ERR_CRTL_TX_PASSIVE}, false, {5}, 2},
        KernelFrame{"ControllerBackToActive", kErr | CAN_ERR_CRTL, 8, {0, CAN_ERR_CRTL_ACTIVE}, false, {5}, 0},
        KernelFrame{"BusOff", kErr | CAN_ERR_BUSOFF, 8, {}, false, {5}, 3},
        KernelFrame{"Restarted", kErr | CAN_ERR_RESTARTED, 8, {}, false, {5}, 0},
        KernelFrame{"ErrorWithStateChangeGivesBoth", kErr | CAN_ERR_PROT | CAN_ERR_CRTL, 8, {0, CAN_ERR_CRTL_RX_PASSIVE},
                    false, {15, 5}, 2},
        KernelFrame{"ControllerOverflowOnlyGivesNothing", kErr | CAN_ERR_CRTL, 8, {0, CAN_ERR_CRTL_RX_OVERFLOW}, false,
                    {}, 0}),
    [](const auto& info) { return info.param.name; });

TEST(FromKernelFrame, KeepsIdentifierLengthAndDataAndCapsTheLength)
{
    can_frame raw{};
    raw.can_id = 0x1ABCDEF0 | CAN_EFF_FLAG;
    // The length is capped at 8, so data[7] is still copied and nothing past the eight-byte buffer
    // is read.
    raw.len = 15; // a malformed length never reads past the data
    for (int i = 0; i < 8; ++i)
        raw.data[i] = static_cast<std::uint8_t>(0xA0 + i);
    canl2::BusEvent events[2];
    ASSERT_EQ(canl2::eventsFromCanFrame(raw, false, 0, events), 1u);
    EXPECT_EQ(events[0].frame.id, 0x1ABCDEF0u);
    EXPECT_TRUE(events[0].frame.extended);
    EXPECT_EQ(events[0].frame.dlc, 8);
    EXPECT_EQ(events[0].frame.data[7], 0xA7);
}

TEST(ToKernelFrame, SetsTheFlagsAndRoundTrips)
{
    for (const bool extended : {false, true})
        for (const bool remote : {false, true}) {
            canl2::Frame frame;
            // Each identifier is the largest its format allows, so the flag bits must not overlap
            // it.
            frame.id = extended ? 0x1FFFFFFF : 0x7FF;
            frame.extended = extended;
            frame.remote = remote;
            frame.dlc = 3;
            // A remote frame carries no bytes, so its data stays at the default, and the round
            // trip must give the data back the same way.
            if (!remote)
                frame.data = {1, 2, 3};
            const can_frame raw = canl2::toCanFrame(frame);
            EXPECT_EQ((raw.can_id & CAN_EFF_FLAG) != 0, extended);
            EXPECT_EQ((raw.can_id & CAN_RTR_FLAG) != 0, remote);
            canl2::BusEvent events[2];
            ASSERT_EQ(canl2::eventsFromCanFrame(raw, false, 0, events), 1u);
            // own is false, so the frame comes back as a plain data or remote kind, equal field
            // for field.
            EXPECT_EQ(events[0].frame, frame);
        }
}

} // namespace
