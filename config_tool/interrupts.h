#pragma once
// One interrupt thread per open channel: it waits for the channel's interrupt event (set by the
// CAN library while reports wait) or its stop event, and drains the channel through the monitor.

#include "canl2/canl2.h"

// 1 or 2; set by start-up before PrepareForIntEvents.
extern int g_channelCount;

// Creates the events, puts each channel's interrupt event into its FIFO-mode record and starts
// the threads at time-critical priority. The threads take the handles' values now. With one
// channel the second record and handle are not touched. 0 on success; -1 after unwinding.
int PrepareForIntEvents(FifoModeConfig* config1, CanHandle* handle1, FifoModeConfig* config2,
                        CanHandle* handle2);

// Sets each stop event and waits up to 2000 ms per thread; then drops the threads and events.
void stopIntEvents();
