#pragma once
// The two fixed formats a received frame travels in inside the Test Tool: the 20-byte record
// packed into a shared-memory batch, and the 16-byte message announcing a handed-over batch.

#include <cstddef>
#include <cstdint>

#include "canlog/logged_frame.h"
#include "protocol/identifiers.h"

// One received standard data frame as stored in a batch; little-endian, records back to back.
struct CanRecord {
    std::uint32_t id;         // CAN identifier
    std::int32_t dataLength;  // as delivered by the library
    std::uint8_t data[8];     // all eight bytes are always copied, whatever dataLength says
    std::uint32_t timeStamp;  // receive time stamp as the library delivers it
};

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

static_assert(sizeof(CanRecord) == 20);
static_assert(offsetof(CanRecord, id) == 0);
static_assert(offsetof(CanRecord, dataLength) == 4);
static_assert(offsetof(CanRecord, data) == 8);
static_assert(offsetof(CanRecord, timeStamp) == 16);

constexpr std::size_t kCanRecordSize = sizeof(CanRecord);
constexpr std::size_t kBatchBytes = 640;                         // one shared-memory batch
constexpr std::size_t kBatchRecords = kBatchBytes / kCanRecordSize; // 32 records per batch

// Announcement of one handed-over batch, one pipe message each.
struct PipeMessage {
    void* address;            // start of the batch's mapping, valid in this process only
    std::uint64_t byteCount;  // bytes of records in that mapping: a multiple of 20, at most 640
};

static_assert(sizeof(void*) == 8, "the pipe message carries a 64-bit address");
static_assert(sizeof(PipeMessage) == 16);
static_assert(offsetof(PipeMessage, address) == 0);
static_assert(offsetof(PipeMessage, byteCount) == 8);
