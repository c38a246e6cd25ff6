/*
 * Reads kelvanore-dump's command line into DumpOptions: --count and --duration, each with its
 * value in the same argument or the next one, and one channel name. After "--" every argument is a
 * channel name. Any other argument longer than one character and starting with '-' is rejected,
 * and the first error ends parsing with its message.
 */
#include "tools/dump/dump_options.h"

#include <charconv>
#include <cmath>

#include "platform/program_conventions.h"

namespace {

constexpr double kMaxDurationSeconds = 1e9; // the wait arithmetic counts in nanoseconds of 64 bits

DumpOptionsResult failure(std::string error)
{
    // Only the error is filled; parseDumpOptions sets ok itself, and only after a full parse.
    DumpOptionsResult result;
    result.error = std::move(error);
    return result;
}

} // namespace

const std::string& dumpHelp()
{
    // Built once, on the first call, and then returned by reference.
    static const std::string help = std::string(
        "Usage: kelvanore-dump [OPTION]... CHANNEL\n"
        "Prints every frame received on CHANNEL as a candump -l line, with the channel's name as the\n"
        "interface, until interrupted (Ctrl-C, SIGTERM, SIGHUP), N frames are printed or SECONDS have\n"
        "passed. CHANNEL is any channel of the channel list (virtual bus, SocketCAN, scripted, replay; see\n"
        "KELVANORE_CAN_CONFIG). Time stamps are the channel's reception times. At the end, the frames\n"
        "printed and what the channel lost go to standard error.\n"
        "\n"
        "Options:\n"
        "      --count N           stop after N frames\n"
        "      --duration SECONDS  stop after this time (at most 1e9)\n"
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
          "  kelvanore-dump virtual-1 --count 100 > bench.log\n";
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
        // A lone "-" has size 1 and so is taken as a channel name.
        if (!optionsEnded && name.size() > 1 && name[0] == '-') {
            inlineValue = platform::splitOptionValue(name, value);
            // The name is compared after splitOptionValue has run; the message quotes the argument
            // as it was given.
            if (name != "--count" && name != "--duration")
                return failure(platform::unknownOption(arguments[i]));
            if (!inlineValue) {
                if (i + 1 >= arguments.size())
                    return failure(name + " needs a value");
                // The next argument is taken whatever it is, so "--count --duration" reads
                // "--duration" as the count and fails there.
                value = arguments[++i];
            }
            const char* end = value.data() + value.size();
            if (name == "--count") {
                std::uint64_t count = 0;
                const auto [stop, error] = std::from_chars(value.data(), end, count);
                // from_chars takes no sign or spaces, so "+5", "-1" and "10x" fail, as does 0.
                if (value.empty() || error != std::errc() || stop != end || count == 0)
                    return failure("bad count '" + value + "': expected a whole number from 1");
                options.count = count;
            } else {
                double seconds = 0;
                const auto [stop, error] = std::from_chars(value.data(), end, seconds);
                // "inf" and "nan" parse but fail isfinite; "1e3" is 1000 seconds.
                if (value.empty() || error != std::errc() || stop != end || !std::isfinite(seconds) || seconds <= 0
                    || seconds > kMaxDurationSeconds)
                    return failure("bad duration '" + value + "': expected seconds above 0, at most 1e9");
                options.durationSeconds = seconds;
            }
            continue;
        }
        // A second name fails here even when the first came before "--".
        if (!options.channel.empty())
            return failure("more than one channel given: '" + options.channel + "' and '" + name + "'");
        // An empty argument reaches here, since its size is not above 1.
        if (name.empty())
            return failure("the channel name is empty");
        options.channel = name;
    }
    if (options.channel.empty()) {
        result = failure("no channel given");
        // Flags this error apart from the others.
        result.channelMissing = true;
        return result;
    }
    result.ok = true;
    return result;
}
