#pragma once
// kelvanore-dump's work: opens one channel of the channel list through the CAN Layer 2 calls in
// FIFO mode, as every program of ours does, and writes each data or remote frame it reads as a
// candump -l line with the channel's name as the interface. Acknowledgements, bus-state changes
// and error frames are counted, not printed, as candump does without its error mask.

#include <cstdio>

#include "tools/dump/dump_options.h"

namespace platform {
class Event;
}

// Runs until `stop` is set (a signal), the count or the duration is reached, the channel fails or
// `out` cannot take more. Says what went wrong and, at the end, the frames and the channel's
// losses on `err`. Returns the exit status: 2 when the channel lost frames.
int dumpChannel(const DumpOptions& options, std::FILE* out, std::FILE* err, platform::Event& stop);
