#pragma once
// Radar message decoding: one record into one target, and one batch into the target store with
// the displays notified at every cycle boundary.

#include <array>
#include <atomic>
#include <cstdint>

#include "test_tool/radar/can_record.h"
#include "test_tool/radar/display_interface.h"
#include "test_tool/radar/target_store.h"

// Records ProcessPkt passed over, each alone, while the rest of its batch went on. Written by the
// processing thread, read by any.
struct SkippedRecords {
    // Shorter than an object message, by sensor digit - 1 (the best-CT report 0x12C counts for sensor 2).
    std::array<std::atomic<std::uint64_t>, kSensorCount> shortFrames{};
    // Sensor digit not 1 ... 9: not a radar record at all.
    std::atomic<std::uint64_t> foreignFrames{0};

    std::uint64_t shortFramesTotal() const;
    void reset();
};
extern SkippedRecords g_skippedRecords;

// Decodes the eight data bytes and the time stamp of one record (decodeObjectMessage); no side effects.
TargetRecord DecodeRecord(const CanRecord& record);

// Decodes one batch of byteCount / 20 records starting at `records`, fills the target store and
// notifies the displays through `displays`. Records of a foreign sensor digit and records shorter
// than an object message are skipped and counted in g_skippedRecords. Runs on the processing thread only; the batch must
// stay mapped during the call. Always returns 0. (Inside CCanData::ProcessPkt call it as ::ProcessPkt.)
int ProcessPkt(const void* records, std::uint64_t byteCount, DisplayInterface& displays);

inline int ProcessPkt(const PipeMessage& message, DisplayInterface& displays)
{
    return ProcessPkt(message.address, message.byteCount, displays);
}
