#pragma once
// Radar message decoding: one record into one target, and one batch into the target store with
// the displays notified at every cycle boundary.

#include <cstdint>

#include "test_tool/radar/can_record.h"
#include "test_tool/radar/display_interface.h"
#include "test_tool/radar/target_store.h"

#include <atomic>

// Cycles ProcessPkt handed to the displays: one at every cycle start (which closes the sensor's
// cycle before it), counted once the main window has taken it. Only grows; written by the
// processing thread, read by any.
extern std::atomic<std::uint64_t> g_cyclesToDisplays;

// Decodes the eight data bytes and the time stamp of one record (decodeObjectMessage); no side effects.
TargetRecord DecodeRecord(const CanRecord& record);

// Decodes one batch of byteCount / 20 records starting at `records`, fills the target store and
// notifies the displays through `displays`. Records of a foreign sensor digit and records shorter
// than an object message are skipped, each alone, and counted in g_skippedRecords. Runs on the
// processing thread only; the batch must stay mapped during the call. Always returns 0. (Inside
// CCanData::ProcessPkt call it as ::ProcessPkt.)
int ProcessPkt(const void* records, std::uint64_t byteCount, DisplayInterface& displays);

inline int ProcessPkt(const PipeMessage& message, DisplayInterface& displays)
{
    return ProcessPkt(message.address, message.byteCount, displays);
}
