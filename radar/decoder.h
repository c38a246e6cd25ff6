#pragma once
// Radar message decoding: one record into one target, and one batch into the target store with
// the displays notified at every cycle boundary.

#include <cstdint>

#include "radar/can_record.h"
#include "radar/decoder_observer.h"
#include "radar/display_interface.h"
#include "radar/target_store.h"

// Decodes the eight data bytes and the time stamp of one record (decodeObjectMessage); no side effects.
TargetRecord DecodeRecord(const CanRecord& record);

// Decodes one batch of byteCount / 20 records starting at `records`, fills the target store and
// notifies the displays through `displays`. The whole batch is first shown to `observer`, paused or
// not. Records of a foreign sensor digit and records shorter than an object message are skipped,
// each alone, and told to `observer`, as is every cycle the displays took. Runs on the processing
// thread only; the batch must stay mapped during the call. Always returns 0. (Inside
// CCanData::ProcessPkt call it as ::ProcessPkt.)
int ProcessPkt(const void* records, std::uint64_t byteCount, DisplayInterface& displays,
               DecoderObserver& observer = nullDecoderObserver());
