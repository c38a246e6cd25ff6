#pragma once
// Command line of kelvanore-dump: CHANNEL [--count N] [--duration SECONDS].

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct DumpOptions {
    std::string channel;
    std::optional<std::uint64_t> count;   // stop after this many frames
    std::optional<double> durationSeconds; // stop after this time
};

struct DumpOptionsResult {
    bool ok = false;
    DumpOptions options;
    std::string error; // when !ok: what is wrong, for the user
    bool channelMissing = false; // no input: nothing to do, rather than a wrong command line
};

// `arguments` without the program name; --help and --version are answered before.
DumpOptionsResult parseDumpOptions(const std::vector<std::string>& arguments);

// The whole --help text.
const std::string& dumpHelp();
