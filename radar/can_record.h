#pragma once
// The fixed format a received frame travels in to the decoder: the 20-byte record packed into a
// shared-memory batch (the message announcing a batch is the CAN side's: test_tool/can/pipe_message.h).

#include <cstddef>
#include <cstdint>

#include "protocol/identifiers.h"

// One received standard data frame as stored in a batch; little-endian, records back to back.
struct CanRecord {
    std::uint32_t id;         // CAN identifier
    std::int32_t dataLength;  // as delivered by the library
    std::uint8_t data[8];     // all eight bytes are always copied, whatever dataLength says
    std::uint32_t timeStamp;  // receive time stamp as the library delivers it
};

static_assert(sizeof(CanRecord) == 20);
static_assert(offsetof(CanRecord, id) == 0);
static_assert(offsetof(CanRecord, dataLength) == 4);
static_assert(offsetof(CanRecord, data) == 8);
static_assert(offsetof(CanRecord, timeStamp) == 16);

constexpr std::size_t kCanRecordSize = sizeof(CanRecord);
constexpr std::size_t kBatchBytes = 640;                         // one shared-memory batch
constexpr std::size_t kBatchRecords = kBatchBytes / kCanRecordSize; // 32 records per batch
