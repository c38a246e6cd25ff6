#include "tools/radar_sim/reset_signal.h"

#include <atomic>
#include <csignal>

namespace radar_sim {

namespace {

std::atomic<bool> g_resetRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

extern "C" void onResetSignal(int)
{
    g_resetRequested.store(true);
}

} // namespace

bool installResetSignal()
{
    struct sigaction action {};
    action.sa_handler = onResetSignal;
    // The bus waits go on where they were; the run loop looks at the flag at least every 100 ms.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    return sigaction(SIGUSR1, &action, nullptr) == 0;
}

bool takeResetRequest()
{
    return g_resetRequested.exchange(false);
}

} // namespace radar_sim
