#pragma once
// The process-wide handlers behind crInstall: fatal signals and uncaught exceptions.

#include <string>

namespace crashrpt::detail {

// Takes over the fatal signals and std::terminate, keeping what was there before.
bool installCrashHandlers(std::string& error);

// Puts back what installCrashHandlers replaced.
void removeCrashHandlers();

// The fatal signals' default actions, for the end of a crash (async-signal-safe).
void restoreDefaultActions();

} // namespace crashrpt::detail
