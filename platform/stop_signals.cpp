/*
 * Turns SIGINT, SIGTERM and SIGHUP into a stop request: the handler sets a lock-free flag and a
 * manual-reset Event, and installStopSignals stores the event pointer before any handler is
 * installed, so the handler never sees it null.
 */
#include "platform/stop_signals.h"

#include <cerrno>
#include <csignal>

namespace platform {
namespace {

std::atomic<bool> g_stopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");
Event* g_stopEvent = nullptr; // made before the handlers are installed, never destroyed

extern "C" void onStopSignal(int)
{
    const int savedErrno = errno;
    g_stopRequested.store(true);
    g_stopEvent->set(); // one write(2) to an eventfd: safe in a signal handler
    errno = savedErrno;
}

} // namespace

Event& stopEvent()
{
    // Never deleted, so the event stays usable from a handler even during static destruction at
    // exit.
    static Event* event = new Event(ResetMode::Manual);
    return *event;
}

const std::atomic<bool>& stopRequested()
{
    return g_stopRequested;
}

bool installStopSignals()
{
    g_stopEvent = &stopEvent();
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    return sigaction(SIGINT, &action, nullptr) == 0 && sigaction(SIGTERM, &action, nullptr) == 0
           && sigaction(SIGHUP, &action, nullptr) == 0 && sigaction(SIGPIPE, &ignore, nullptr) == 0;
}

} // namespace platform
