#include "tools/dump/dump_options.h"

#include <charconv>
#include <cmath>

namespace {

constexpr double kMaxDurationSeconds = 1e9; // the wait arithmetic counts in nanoseconds of 64 bits

DumpOptionsResult failure(std::string error)
{
    DumpOptionsResult result;
    result.error = std::move(error);
    return result;
}

} // namespace

const char* const kDumpHelp =
    "Usage: kelvanore-dump CHANNEL [--count N] [--duration SECONDS]\n"
    "Prints every frame received on CHANNEL as a candump -l line, with the channel's name as the\n"
    "interface, until interrupted (Ctrl-C, SIGTERM), N frames are printed or SECONDS have passed.\n"
    "CHANNEL is any channel of the channel list (virtual bus, SocketCAN, scripted, replay; see\n"
    "KELVANORE_CAN_CONFIG). At the end, the frames received and the channel's losses go to\n"
    "standard error.\n"
    "\n"
    "  --count N             stop after N frames\n"
    "  --duration SECONDS    stop after this time (at most 1e9)\n"
    "  --help                show this text\n"
    "  --version             show the version\n"
    "\n"
    "Exit status:\n"
    "  0  all done: the channel was dumped until the end asked for\n"
    "  1  nothing could be done: the channel cannot be opened or read, or standard output cannot\n"
    "     be written (closed, full)\n"
    "  2  a wrong command line (nothing done)\n"
    "\n"
    "Example: kelvanore-dump virtual-1 --count 100 > bench.log\n";

DumpOptionsResult parseDumpOptions(const std::vector<std::string>& arguments)
{
    DumpOptionsResult result;
    DumpOptions& options = result.options;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string name = arguments[i];
        std::string value;
        bool inlineValue = false;
        if (!optionsEnded && name == "--") {
            optionsEnded = true;
            continue;
        }
        if (!optionsEnded && name.size() > 1 && name[0] == '-') {
            if (const auto eq = name.find('='); name.starts_with("--") && eq != std::string::npos) {
                value = name.substr(eq + 1);
                name = name.substr(0, eq);
                inlineValue = true;
            }
            if (name != "--count" && name != "--duration")
                return failure("unknown option '" + arguments[i] + "'");
            if (!inlineValue) {
                if (i + 1 >= arguments.size())
                    return failure(name + " needs a value");
                value = arguments[++i];
            }
            const char* end = value.data() + value.size();
            if (name == "--count") {
                std::uint64_t count = 0;
                const auto [stop, error] = std::from_chars(value.data(), end, count);
                if (value.empty() || error != std::errc() || stop != end || count == 0)
                    return failure("bad count '" + value + "': expected a whole number from 1");
                options.count = count;
            } else {
                double seconds = 0;
                const auto [stop, error] = std::from_chars(value.data(), end, seconds);
                if (value.empty() || error != std::errc() || stop != end || !std::isfinite(seconds) || seconds <= 0
                    || seconds > kMaxDurationSeconds)
                    return failure("bad duration '" + value + "': expected seconds above 0, at most 1e9");
                options.durationSeconds = seconds;
            }
            continue;
        }
        if (!options.channel.empty())
            return failure("more than one channel given: '" + options.channel + "' and '" + name + "'");
        if (name.empty())
            return failure("the channel name is empty");
        options.channel = name;
    }
    if (options.channel.empty())
        return failure("no channel given");
    result.ok = true;
    return result;
}
