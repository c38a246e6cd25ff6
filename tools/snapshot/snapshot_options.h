#pragma once
// Command line of kelvanore-snapshot: LOG --out DIR [--size WxH] [--sensor N] [--interface NAME]
// [--array FILE].

#include <string>
#include <vector>

struct SnapshotOptions {
    std::string logPath;
    std::string outDir;
    int width = 800;  // the radar view's client area
    int height = 600;
    int sensor = 0;   // 1 ... 9, or 0: the decoder's auto-selection
    std::string interfaceName; // the bus shown; empty: the first interface with radar traffic
    std::string arrayFile; // a mounting file: the array view and its mounting check too
};

struct SnapshotOptionsResult {
    bool ok = false;
    bool helpAsked = false;
    bool logMissing = false; // the one error that is no input rather than a wrong command line
    SnapshotOptions options;
    std::string error; // when !ok and !helpAsked: what is wrong, for the user
};

// `arguments` without the program name.
SnapshotOptionsResult parseSnapshotOptions(const std::vector<std::string>& arguments);

// The whole --help text; its first line is the usage.
const std::string& snapshotHelp();
