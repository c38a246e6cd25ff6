/*
 * Turns the argument list, without the program name, into SnapshotOptions and stops at the first
 * problem with a failure whose error text is for the user. An option that takes a value accepts it
 * inline or as the next argument. A word without a leading dash is the log, and only one is
 * allowed. A help flag returns at once with helpAsked set, before later arguments are checked.
 */
#include "tools/snapshot/snapshot_options.h"

#include <charconv>

#include "platform/program_conventions.h"
#include <string_view>

namespace {

// Larger pictures are no use for a report and could exhaust memory.
constexpr int kMaxSide = 8192;

// Accepts only text that is a whole decimal int: from_chars must use every character without
// overflowing, so "12" gives 12, while "12a", "+3", " 3" and "99999999999" fail.
bool parseInt(std::string_view text, int& value)
{
    if (text.empty())
        return false;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    return error == std::errc() && stop == end;
}

bool parseSize(std::string_view text, int& width, int& height)
{
    // Splits at the first lowercase 'x' only. "800x600" gives 800 and 600, "800x600x2" leaves
    // "600x2" for parseInt to reject, and "800X600" has no separator.
    const std::size_t cross = text.find('x');
    if (cross == std::string_view::npos)
        return false;
    // The width and height are written even when a later check fails; the caller then returns a
    // fresh failure, so those values are dropped.
    return parseInt(text.substr(0, cross), width) && parseInt(text.substr(cross + 1), height) && width > 0
           && height > 0 && width <= kMaxSide && height <= kMaxSide;
}

// ok, helpAsked and logMissing stay false and the options stay at their defaults, so no partly
// parsed value reaches the caller.
SnapshotOptionsResult failure(std::string error)
{
    SnapshotOptionsResult result;
    result.error = std::move(error);
    return result;
}

} // namespace

SnapshotOptionsResult parseSnapshotOptions(const std::vector<std::string>& arguments)
{
    SnapshotOptionsResult result;
    SnapshotOptions& options = result.options;
    bool outGiven = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        // A copy, since splitOptionValue may split it, while arguments[i] keeps the whole text for
        // the unknown-option message.
        std::string argument = arguments[i];
        if (argument == "-h" || argument == "--help") {
            result.helpAsked = true;
            return result;
        }
        std::string value;
        const bool inlineValue = platform::splitOptionValue(argument, value);
        const bool takesValue = argument == "--out" || argument == "--size" || argument == "--sensor"
                                || argument == "--interface" || argument == "--array";
        // For example, "--help=x" misses the exact help match above, splits to "--help" with a
        // value and ends here.
        if (inlineValue && !takesValue)
            return failure(platform::unknownOption(arguments[i]));
        if (takesValue && !inlineValue) {
            if (i + 1 >= arguments.size())
                return failure(argument + " needs a value");
            // Takes the next argument even if it starts with a dash, so "--out --size" makes
            // "--size" the folder.
            value = arguments[++i];
        }
        if (argument == "--out") {
            options.outDir = value;
            outGiven = true;
        } else if (argument == "--size") {
            // A repeated --size, --sensor, --interface or --array simply overwrites the earlier
            // value; the last one wins.
            if (!parseSize(value, options.width, options.height))
                return failure("bad size '" + value + "': expected WxH, each from 1 to " + std::to_string(kMaxSide)
                               + ", e.g. 800x600");
        } else if (argument == "--sensor") {
            // Zero is rejected even though it is the default meaning auto-selection, so that
            // default can't be asked for explicitly.
            if (!parseInt(value, options.sensor) || options.sensor < 1 || options.sensor > 9)
                return failure("bad sensor '" + value + "': expected 1 to 9");
        } else if (argument == "--interface") {
            options.interfaceName = value;
            if (options.interfaceName.empty())
                return failure("the interface name is empty");
        } else if (argument == "--array") {
            options.arrayFile = value;
            if (options.arrayFile.empty())
                return failure("--array needs a mounting file");
        } else if (argument.size() > 1 && argument[0] == '-') {
            // Only words of two or more characters starting with a dash are options, so a lone "-"
            // goes on to become the log, meaning standard input.
            return failure(platform::unknownOption(argument));
        } else if (options.logPath.empty()) {
            options.logPath = argument;
        } else {
            return failure("more than one log given: '" + options.logPath + "' and '" + argument + "'");
        }
    }
    if (options.logPath.empty()) {
        // The missing log is checked before the folder and flagged with logMissing, so main can
        // answer with the usage line rather than a usage error.
        result = failure("no log given");
        result.logMissing = true;
        return result;
    }
    if (!outGiven || options.outDir.empty())
        return failure("no output folder given (--out DIR)");
    result.ok = true;
    return result;
}

const std::string& snapshotHelp()
{
    // Built on the first call with the shared exit-status section; every later call returns the
    // same string.
    static const std::string help = std::string(
        "Usage: kelvanore-snapshot [OPTION]... LOG --out DIR\n"
        "Feeds a recorded log through the Test Tool's decoder into its three windows and saves\n"
        "radar-view.png, detection-table.png and summary-table.png in DIR, as the windows show the\n"
        "scene at the end of the log, with object-history.png (the shown sensor's last 30 s) and\n"
        "sensor-health.csv (the Sensor Health window's rows at the log's last time stamp, a header line\n"
        "and one line per sensor 1 to 9). LOG is a log of any format the decoder reads (candump -l, ASC,\n"
        "TRC, BLF, compressed or not); - reads standard input. A log of several interfaces (buses)\n"
        "shows one of them: --interface, else the first with radar traffic, named on standard error.\n"
        "At the end, one line per kind of line skipped goes to standard error.\n"
        "Everything is drawn offscreen: no display is needed. On a terminal, standard error shows the\n"
        "reading's progress.\n"
        "\n"
        "Options:\n"
        "      --out DIR     folder for the pictures (made when missing)\n"
        "      --size WxH    client size of the radar view (default 800x600)\n"
        "      --sensor N    show sensor N (1 to 9), selected as soon as the log's first radar frame is\n"
        "                    read; default: the sensor the decoder selects by itself\n"
        "      --interface NAME  show the bus of this interface of the log\n"
        "      --array FILE  with this mounting file, also array.png (the array view of the log's last\n"
        "                    cycles, 800x700) and array-check.csv (each sensor's yaw and position\n"
        "                    against the file, from the pairs of the log's last 10 s); the file's\n"
        "                    errors are reported by file:line and its valid lines used\n"
        "  -h, --help        show this text and exit\n"
        "      --version     show the version and exit\n"
        "\n")
        + platform::exitStatusHelp("pictures saved",
                                   "no picture saved (no LOG, LOG cannot be read, no radar record in it, DIR\n"
                                   "     cannot be written)",
                                   "pictures saved, but malformed log lines or mounting-file lines were skipped\n"
                                   "     (each reported)")
        + "\n"
          "Examples:\n"
          "  kelvanore-snapshot bench.log --out pictures --sensor 3\n";
    return help;
}
