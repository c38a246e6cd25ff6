#pragma once
// A frame read from a log as the Test Tool's reader stores a received one, for the tools that feed
// a log to the decoder.

#include <cstdint>

#include "canlog/logged_frame.h"
#include "radar/can_record.h"

// A frame read from a log, stored as the reader stores a received one.
inline CanRecord canRecordOf(const LoggedFrame& frame, std::uint32_t timeStamp)
{
    CanRecord record{};
    record.id = frame.id;
    record.dataLength = frame.dataLength;
    for (int i = 0; i < 8; ++i)
        record.data[i] = frame.data[i];
    record.timeStamp = timeStamp;
    return record;
}
