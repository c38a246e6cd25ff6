/*
 * Converts between our frames and the kernel's can_frame: toCanFrame builds the frame to write,
 * and eventsFromCanFrame turns one received frame into zero, one or two read results. For error
 * frames, busStateOf reads the controller state bits.
 */
#include "canl2/socketcan_frames.h"

#include <algorithm>
#include <cstring>
#include <linux/can/error.h>

namespace canl2 {

can_frame toCanFrame(const Frame& frame)
{
    can_frame raw{};
    // The id is masked to 11 or 29 bits before the flags are added, so stray high bits never reach
    // the flag positions; a standard id 0x900 goes out as 0x100.
    raw.can_id = frame.extended ? (frame.id & CAN_EFF_MASK) | CAN_EFF_FLAG : frame.id & CAN_SFF_MASK;
    if (frame.remote)
        raw.can_id |= CAN_RTR_FLAG;
    // A dlc above 8 is capped so the copy stays inside the 8 data bytes; a remote frame keeps its
    // length but copies no data.
    raw.len = std::min<std::uint8_t>(frame.dlc, 8);
    if (!frame.remote)
        std::memcpy(raw.data, frame.data.data(), raw.len);
    return raw;
}

namespace {

// The controller state an error frame reports, or -1 when it reports none.
int busStateOf(const can_frame& raw)
{
    // Checked from most to least severe, so an error frame with both passive and warning bits
    // reports passive.
    if (raw.can_id & CAN_ERR_BUSOFF)
        return kBusStateOff;
    if (raw.can_id & CAN_ERR_CRTL) {
        const std::uint8_t status = raw.data[1];
        if (status & (CAN_ERR_CRTL_RX_PASSIVE | CAN_ERR_CRTL_TX_PASSIVE))
            return kBusStatePassive;
        if (status & (CAN_ERR_CRTL_RX_WARNING | CAN_ERR_CRTL_TX_WARNING))
            return kBusStateWarning;
        if (status & CAN_ERR_CRTL_ACTIVE)
            return kBusStateActive;
    }
    // A restart after bus-off carries no status byte, so it counts as active.
    if (raw.can_id & CAN_ERR_RESTARTED)
        return kBusStateActive;
    return -1;
}

// Error classes that stand for an error frame on the wire.
constexpr canid_t kErrorFrameClasses = CAN_ERR_PROT | CAN_ERR_ACK | CAN_ERR_BUSERROR | CAN_ERR_TRX;

} // namespace

std::size_t eventsFromCanFrame(const can_frame& raw, bool ownFrame, std::uint32_t timeStamp, BusEvent (&events)[2])
{
    if (raw.can_id & CAN_ERR_FLAG) {
        std::size_t count = 0;
        // The error frame is filled before the state, which gives the order 15 then 5; at most two
        // events, matching the array.
        if (raw.can_id & kErrorFrameClasses) {
            events[count] = BusEvent{};
            events[count].result = kErrorFrame;
            events[count].frame.timeStamp = timeStamp;
            ++count;
        }
        if (const int state = busStateOf(raw); state >= 0) {
            events[count] = BusEvent{};
            events[count].result = kBusStateChange;
            events[count].busState = state;
            events[count].frame.timeStamp = timeStamp;
            ++count;
        }
        return count;
    }
    BusEvent& event = events[0];
    event = BusEvent{};
    Frame& frame = event.frame;
    frame.extended = (raw.can_id & CAN_EFF_FLAG) != 0;
    frame.remote = (raw.can_id & CAN_RTR_FLAG) != 0;
    // The mask follows the extended flag, so the EFF, RTR and ERR flag bits never end up in the
    // id.
    frame.id = raw.can_id & (frame.extended ? CAN_EFF_MASK : CAN_SFF_MASK);
    frame.dlc = std::min<std::uint8_t>(raw.len, 8);
    if (!frame.remote)
        std::memcpy(frame.data.data(), raw.data, frame.dlc);
    frame.timeStamp = timeStamp;
    event.result = resultForFrame(frame, ownFrame);
    return 1;
}

} // namespace canl2
