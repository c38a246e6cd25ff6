#pragma once
// Command line of kelvanore-dump: CHANNEL[,FILTER]... [--count N] [--duration SECONDS] [-e] | --list.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/dump/channel_filter.h"

struct DumpOptions {
    std::vector<dump::ChannelRequest> channels; // in the order given
    std::optional<std::uint64_t> count;   // stop after this many lines
    std::optional<double> durationSeconds; // stop after this time
    bool errors = false; // -e: print error frames and bus states too
    bool list = false;   // --list: print the channel list and end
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
