#pragma once
// Runs a test program as a child process in a directory of its own and reads back what it left:
// for the tests of crashes, which must happen in another process.

#include <filesystem>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace crash_test {

struct ChildResult {
    bool finished = false; // false: still running at the hang guard, killed
    bool signaled = false;
    int signal = 0;
    int exitCode = -1;
    std::string output; // standard output and error together
};

// Runs program with arguments in workDirectory (on ChildProcess), without core dumps, and with the sanitizer's own
// fatal-signal handling switched off so that the crash reporter sees the crash. Waits for its end.
// extraEnvironment holds further "NAME=value" entries.
ChildResult runChild(const std::string& program, const std::vector<std::string>& arguments,
                     const std::filesystem::path& workDirectory,
                     const std::vector<std::string>& extraEnvironment = {});

// The report folders below root, oldest name first.
std::vector<std::filesystem::path> reportFolders(const std::filesystem::path& root);

std::string readFile(const std::filesystem::path& file);

} // namespace crash_test
