#include "tools/snapshot/snapshot_options.h"

#include <charconv>
#include <string_view>

namespace {

// Larger pictures are no use for a report and could exhaust memory.
constexpr int kMaxSide = 8192;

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
    const std::size_t cross = text.find('x');
    if (cross == std::string_view::npos)
        return false;
    return parseInt(text.substr(0, cross), width) && parseInt(text.substr(cross + 1), height) && width > 0
           && height > 0 && width <= kMaxSide && height <= kMaxSide;
}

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
        const std::string& argument = arguments[i];
        if (argument == "-h" || argument == "--help") {
            result.helpAsked = true;
            return result;
        }
        const bool takesValue = argument == "--out" || argument == "--size" || argument == "--sensor";
        if (takesValue && i + 1 >= arguments.size())
            return failure(argument + " needs a value");
        if (argument == "--out") {
            options.outDir = arguments[++i];
            outGiven = true;
        } else if (argument == "--size") {
            const std::string& value = arguments[++i];
            if (!parseSize(value, options.width, options.height))
                return failure("bad size '" + value + "': expected WxH, each from 1 to " + std::to_string(kMaxSide)
                               + ", e.g. 800x600");
        } else if (argument == "--sensor") {
            const std::string& value = arguments[++i];
            if (!parseInt(value, options.sensor) || options.sensor < 1 || options.sensor > 9)
                return failure("bad sensor '" + value + "': expected 1 to 9");
        } else if (argument.size() > 1 && argument[0] == '-') {
            return failure("unknown option '" + argument + "'");
        } else if (options.logPath.empty()) {
            options.logPath = argument;
        } else {
            return failure("more than one log given: '" + options.logPath + "' and '" + argument + "'");
        }
    }
    if (options.logPath.empty())
        return failure("no log given");
    if (!outGiven || options.outDir.empty())
        return failure("no output folder given (--out DIR)");
    result.ok = true;
    return result;
}

const char* snapshotUsage()
{
    return "usage: kelvanore-snapshot LOG --out DIR [--size WxH] [--sensor N]\n"
           "Feeds a recorded candump -l log through the Test Tool's decoder into its three windows and\n"
           "saves radar-view.png, detection-table.png, summary-table.png and object-history.png (the\n"
           "shown sensor's last 30 s) in DIR, with sensor-health.csv: the Sensor Health window's rows\n"
           "at the log's last time stamp, one line per sensor 1 to 9 after a header line.\n"
           "  --size WxH    client size of the radar view (default 800x600)\n"
           "  --sensor N    show sensor N (1 to 9), selected as soon as the log's first radar frame is\n"
           "                read; default: the sensor the decoder selects by itself\n"
           "Exit status: 0 pictures saved; 1 nothing saved (bad arguments, unreadable log, unwritable\n"
           "folder); 2 pictures saved, but malformed log lines were skipped (each reported).\n";
}
