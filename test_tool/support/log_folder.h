#pragma once
// Where the Test Tool keeps its log and its recordings. In a working directory with a "log" folder,
// that folder, as always ("./log/log.txt"). Elsewhere (started from the desktop menu, in $HOME), the
// user's state folder: $XDG_STATE_HOME/kelvanore, or ~/.local/state/kelvanore without it, made
// private (0700) when missing. A state folder that is not a folder of this user's own (a link, or
// another user's) is not used: the log then stays closed, as with no folder at all.

#include <string>

struct LogFolder {
    std::string path;         // without a trailing slash; empty: nowhere to write
    bool isStateFolder = false; // not ./log
    std::string problem;      // why no folder could be used, when path is empty
};

// Decided once per process, on first use; thread-safe.
const LogFolder& logFolder();

// The same decision for a given working directory and environment (for tests): `workingLog` is the
// "log" folder to look for, `xdgStateHome` and `home` the variables' values (null when unset).
LogFolder chooseLogFolder(const std::string& workingLog, const char* xdgStateHome, const char* home);
