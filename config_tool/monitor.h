#pragma once
// Traffic monitor: reads one report of a channel, prints its line with the time stamp and the
// difference to the channel's previous time stamp, and checks the sensors' own reports.

#include "canl2/canl2.h"

#include <cstdint>

// Reads one report with CANL2_read_ac and returns its result unchanged (0: nothing waiting,
// negative: error). difference and previousTimeStamp belong to the calling thread.
int receiveReport(CanHandle handle, std::uint32_t* difference, std::uint32_t* previousTimeStamp,
                  unsigned channelNumber);
