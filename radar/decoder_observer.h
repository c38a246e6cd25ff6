#pragma once
// What the decoder tells besides the displays: every batch as it arrives (the health model's feed),
// each record it passes over, each cycle the displays took, and its one log line. The owner of a
// decoding run passes one beside the displays; DecoderStats is the usual one. Every member is
// called on the decoding thread.

#include <cstddef>

#include "radar/can_record.h"

class DecoderObserver {
public:
    virtual ~DecoderObserver() = default;

    // Every record of a batch, before anything else, paused or not.
    virtual void batchArrived(const void* records, std::size_t count) = 0;
    // A record of no sensor 1 ... 9 (its identifier's sensor digit is another).
    virtual void foreignRecordSkipped(const CanRecord& record) = 0;
    // A record of sensor `sensor` shorter than an object message.
    virtual void shortRecordSkipped(int sensor, const CanRecord& record) = 0;
    // The displays took a closed cycle (the send to the main frame's children returned true).
    virtual void cycleShown() = 0;
    // A line for the program's log.
    virtual void logLine(const char* line) = 0;

protected:
    DecoderObserver() = default;
    DecoderObserver(const DecoderObserver&) = default;
    DecoderObserver& operator=(const DecoderObserver&) = default;
};

// Tells nobody anything: for callers that only want the displays fed.
DecoderObserver& nullDecoderObserver();
