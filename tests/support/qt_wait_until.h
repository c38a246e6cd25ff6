#pragma once
// The waits of tests that run a Qt window: the user-interface thread's events go on while it waits,
// so that the synchronous sends and timers the condition depends on are served.

#include <functional>

#include "wait_until.h"

// Processes events until `condition` holds; false when it still does not after `timeoutMs`.
bool waitUntilPumping(const std::function<bool()>& condition, int timeoutMs = kHangGuardMs);
