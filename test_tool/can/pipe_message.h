#pragma once
// The 16-byte message announcing one handed-over batch on the reader's pipe, one message each.

#include <cstddef>
#include <cstdint>

#include "radar/can_record.h"

// Announcement of one handed-over batch, one pipe message each.
struct PipeMessage {
    void* address;            // start of the batch's mapping, valid in this process only
    std::uint64_t byteCount;  // bytes of records in that mapping: a multiple of 20, at most 640
};

static_assert(sizeof(void*) == 8, "the pipe message carries a 64-bit address");
static_assert(sizeof(PipeMessage) == 16);
static_assert(offsetof(PipeMessage, address) == 0);
static_assert(offsetof(PipeMessage, byteCount) == 8);
