#pragma once
// The one-key command loop and its handler: help, monitor switch, choice of the addressed
// sensor, and the boot-code SID command.

#include "canl2/canl2.h"

#include <atomic>

// The most recent key handed to the command handler (0 before the first). The receive
// threads print standard data frames only while it is 'r'.
extern std::atomic<char> g_lastCommandKey;

// Runs until 'q' or the end of the input; returns the last command status.
// handle2 is -1 when only one channel is open.
int commandLoop(CanHandle handle1, CanHandle handle2);

// Records the key, then acts on it. Returns 0.
int handleCommand(int key, CanHandle handle1, CanHandle handle2);
