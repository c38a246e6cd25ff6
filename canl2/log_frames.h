#pragma once
// What a CANL2_read_ac result is as a line of a log: data and remote frames (received, or the
// acknowledgement of our own) as they are, error frames and bus states as Linux reports them
// (linux/can/error.h), so a candump user's tools read them: a bus state "warning" becomes
// "20000004#0004000000000000", bus-off "20000040#…", an error frame "20000000#…" (the channel keeps
// no class for it).

#include <optional>

#include "canl2/canl2.h"
#include "canlog/log_frame.h"

namespace canl2 {

bool isReceivedFrame(int result);
bool isErrorOrBusState(int result);

// None for results that no log line carries (kNothing, driver errors, unknown codes).
std::optional<canlog::LogFrame> logFrameOf(int result, const ReceiveRecord& record);

} // namespace canl2
