#pragma once
// The general CAN tools the log tests compare against, written at test time: python-can (for
// /usr/bin/python3) and can-utils. Both come with scripts/setup; a test skips with the reason
// where they are missing.

#include <string>
#include <vector>

#include "program_run.h"

bool haveProgram(const char* path);
bool havePythonCan();

// Runs a Python script with python-can at hand; `arguments` become sys.argv[1:].
ProgramRun runPythonCan(const std::string& script, const std::vector<std::string>& arguments);

// Writes, with python-can's own candump writer, `cycles` measurement cycles of sensor 1 on each of
// two interfaces, can0 and can1, every 50 ms, the second bus half a period behind: the log of a
// bench with one sensor 1 on each of two buses (candump -l any). Each cycle is the cycle start 0x310
// (slot 0) and 0x311 (slot 1). Empty on success, else python's error.
std::string writeTwoBusLog(const std::string& path, int cycles);
