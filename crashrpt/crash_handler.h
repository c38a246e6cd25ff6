#pragma once
// The process-wide handlers behind crInstall: fatal signals and uncaught exceptions.

#include <string>

namespace crashrpt::detail {

// Takes over the fatal signals and std::terminate, keeping what was there before.
bool installCrashHandlers(std::string& error);

// Puts back what installCrashHandlers replaced.
void removeCrashHandlers();

} // namespace crashrpt::detail
