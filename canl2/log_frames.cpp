/*
 * Turns a read result and its receive record into one log frame. Data and remote results, plain or
 * acknowledged, keep their identifier, flags and up to 8 data bytes. Error frames and bus-state
 * changes become extended error frames shaped like Linux's CAN error frames.
 */
#include "canl2/log_frames.h"

#include <algorithm>
#include <cstring>

namespace canl2 {

namespace {

// linux/can/error.h, spelled out: the CAN layer builds without the kernel's headers elsewhere.
constexpr std::uint32_t kErrorController = 0x04;  // CAN_ERR_CRTL: data[1] says the state
// Sent alone as the identifier, with no data byte set.
constexpr std::uint32_t kErrorBusOff = 0x40;      // CAN_ERR_BUSOFF
constexpr std::uint8_t kControllerWarning = 0x0C; // CAN_ERR_CRTL_RX_WARNING | TX_WARNING
constexpr std::uint8_t kControllerPassive = 0x30; // CAN_ERR_CRTL_RX_PASSIVE | TX_PASSIVE
constexpr std::uint8_t kControllerActive = 0x40;  // CAN_ERR_CRTL_ACTIVE

// Every result reaching here gives an extended error frame of length 8. kErrorFrame keeps
// identifier 0 and all-zero data, because nothing in the record classifies it.
canlog::LogFrame errorFrameOf(int result, int busState)
{
    canlog::LogFrame frame;
    frame.error = true;
    frame.extended = true;
    frame.length = 8;
    if (result == kBusStateChange) {
        if (busState == kBusStateOff) {
            frame.id = kErrorBusOff;
        } else {
            frame.id = kErrorController;
            // Only data[1] carries the controller state. Any state other than warning or passive
            // is written as active.
            frame.data[1] = busState == kBusStateWarning   ? kControllerWarning
                            : busState == kBusStatePassive ? kControllerPassive
                                                           : kControllerActive;
        }
    }
    return frame;
}

} // namespace

bool isReceivedFrame(int result)
{
    return result == kStdData || result == kStdRemote || result == kExtData || result == kExtRemote;
}

bool isErrorOrBusState(int result)
{
    return result == kErrorFrame || result == kBusStateChange;
}

std::optional<canlog::LogFrame> logFrameOf(int result, const ReceiveRecord& record)
{
    if (isErrorOrBusState(result))
        return errorFrameOf(result, record.busState);
    canlog::LogFrame frame;
    switch (result) {
    case kStdData:
    case kStdDataAck: break;
    case kStdRemote:
    case kStdRemoteAck: frame.remote = true; break;
    case kExtData:
    case kExtDataAck: frame.extended = true; break;
    case kExtRemote:
    case kExtRemoteAck: frame.extended = frame.remote = true; break;
    // Codes with no log line, such as kNothing or driver errors, stop here before any field of the
    // record is read.
    default: return std::nullopt;
    }
    frame.id = record.identifier;
    // A record length outside 0 … 8 is clamped, so 12 gives 8 and -1 gives 0. The copy below
    // therefore cannot read past 8 bytes.
    frame.length = static_cast<std::uint8_t>(std::clamp(record.dataLength, 0, 8));
    // A remote frame keeps its length but copies no bytes, so its data stays zero.
    if (!frame.remote)
        std::memcpy(frame.data.data(), record.data, frame.length);
    return frame;
}

} // namespace canl2
