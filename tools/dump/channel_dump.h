#pragma once
// kelvanore-dump's work: opens the channels of the channel list through the CAN Layer 2 calls in
// FIFO mode, as every program of ours does, and writes each data or remote frame that passes the
// channel's filters as a candump -l line with the channel's name as the interface. Error frames and
// bus states are printed as Linux's error frames with -e (or an error filter), else counted, as
// candump does without its error mask; acknowledgements of our own frames are counted.

#include <cstdio>

#include "tools/dump/dump_options.h"

namespace platform {
class Event;
}

// Runs until `stop` is set (a signal), the count or the duration is reached, a channel fails or
// `out` cannot take more. Says what went wrong and, at the end, each channel's printed frames and
// losses on `err`. Returns the exit status: 2 when a channel lost frames.
int dumpChannels(const DumpOptions& options, std::FILE* out, std::FILE* err, platform::Event& stop);

// --list: one line per channel of the channel list, "NAME DRIVER BUS" (the bus, interface, script
// or log), in list order. Status 1 with the reason when the channel configuration is wrong.
int listChannels(std::FILE* out, std::FILE* err);
