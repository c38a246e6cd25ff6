#pragma once
// Names of a test process's own, for what is shared by name across processes: virtual buses,
// channels (locked per user and machine, whatever their bus), shared memory. ctest -j runs the
// tests of one program as processes side by side, so a fixed name lets one find it held by another.

#include <string>

// "<stem>-<pid>": the same at every call of this process.
std::string nameOfThisProcess(const std::string& stem);
// "<stem>-<pid>-<n>": a fresh name at every call.
std::string uniqueName(const std::string& stem);
