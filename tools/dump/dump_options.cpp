#include "tools/dump/dump_options.h"

#include <charconv>
#include <cmath>

#include "platform/program_conventions.h"

namespace {

constexpr double kMaxDurationSeconds = 1e9; // the wait arithmetic counts in nanoseconds of 64 bits

DumpOptionsResult failure(std::string error)
{
    DumpOptionsResult result;
    result.error = std::move(error);
    return result;
}

} // namespace

const std::string& dumpHelp()
{
    static const std::string help = std::string(
        "Usage: kelvanore-dump [OPTION]... CHANNEL[,FILTER]...\n"
        "       kelvanore-dump --list\n"
        "Prints every frame received on the CHANNELs as candump -l lines, with the channel's name as\n"
        "the interface, in time order, until interrupted (Ctrl-C, SIGTERM, SIGHUP), N lines are printed or\n"
        "SECONDS have passed. A CHANNEL is any channel of the channel list (virtual bus, SocketCAN,\n"
        "scripted, replay; see KELVANORE_CAN_CONFIG and --list). Time stamps are the channel's\n"
        "reception times. At the end, the frames printed and what each channel lost go to standard\n"
        "error.\n"
        "\n"
        "Filters, comma-separated after a channel, as candump takes them (hexadecimal):\n"
        "  id:mask    frames whose identifier & mask == id & mask\n"
        "  id~mask    frames whose identifier & mask != id & mask\n"
        "  #errmask   error frames and bus states of these error classes (linux/can/error.h)\n"
        "  j          every id filter must match (AND) instead of any (OR)\n"
        "An id of 8 digits is an extended one; the mask's bit 0x80000000 compares the extended flag,\n"
        "0x40000000 the remote flag. Without a filter every data and remote frame is printed.\n"
        "\n"
        "Options:\n"
        "      --count N           stop after N lines\n"
        "      --duration SECONDS  stop after this time (at most 1e9)\n"
        "  -e, --errors            print error frames and bus states as candump's error frame lines\n"
        "      --list              print the channel list (name, driver, bus) and exit\n"
        "  -h, --help              show this text and exit\n"
        "      --version           show the version and exit\n"
        "\n")
        + platform::exitStatusHelp("the channel was dumped until the end asked for",
                                   "CHANNEL cannot be opened or read, or standard output cannot be\n"
                                   "     written (closed, full)",
                                   "the channel lost frames (its FIFO was full, or they were lost\n"
                                   "     before it); how many is said on standard error")
        + "\n"
          "Examples:\n"
          "  kelvanore-dump virtual-1 --count 100 > bench.log\n"
          "  kelvanore-dump -e can0,310:7F0 can1,12C:7FF\n";
    return help;
}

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
            if (name == "-e" || name == "--errors") {
                options.errors = true;
                continue;
            }
            if (name == "--list") {
                options.list = true;
                continue;
            }
            inlineValue = platform::splitOptionValue(name, value);
            if (name != "--count" && name != "--duration")
                return failure(platform::unknownOption(arguments[i]));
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
        dump::ChannelRequest request;
        std::string error;
        if (!dump::parseChannelRequest(name, request, error))
            return failure(error);
        for (const dump::ChannelRequest& earlier : options.channels) {
            if (earlier.channel == request.channel)
                return failure("channel '" + request.channel + "' given twice: join its filters with commas");
        }
        options.channels.push_back(std::move(request));
    }
    if (options.list && !options.channels.empty())
        return failure("--list takes no channel");
    if (options.channels.empty() && !options.list) {
        result = failure("no channel given");
        result.channelMissing = true;
        return result;
    }
    result.ok = true;
    return result;
}
