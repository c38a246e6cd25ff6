#pragma once
// SIGINT (Ctrl-C), SIGTERM and SIGHUP (a closed terminal) as a request to stop: a program ends in
// order as it would on its own end (its files end on whole lines, its channels are closed, its
// summary is said), instead of being killed half-way and leaving a bus file behind.
//
// The handlers are installed without SA_RESTART: a blocking read or wait returns EINTR, so that a
// program reading from a silent pipe notices the request at once. Waits on events watch
// stopEvent() with the rest; the console's keys end as at the end of the input.

#include <atomic>

#include "platform/event.h"

namespace platform {

// Installs the handlers (and ignores SIGPIPE, so that a closed output is an error to report, not
// a silent death). False with errno when that fails.
bool installStopSignals();

// Set from the handler, never reset.
const std::atomic<bool>& stopRequested();
// Set with stopRequested(); a manual-reset event that any wait may include.
Event& stopEvent();

} // namespace platform
