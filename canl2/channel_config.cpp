/*
 * Builds the list of channels a process may open, either by parsing the configuration text line by
 * line into ChannelSpecs or, with the environment variable unset or empty, from every SocketCAN
 * interface followed by two virtual channels. loadChannelConfig picks one of those two sources and
 * then puts the process's own replay channel first, replacing any listed channel of the same name.
 * Parsing stops at the first bad line, whose error names the source and line number.
 */
#include "canl2/channel_config.h"

#include "canl2/driver_registry.h"
#include "canl2/replay.h"
#include "canl2/socketcan_driver.h"
#include "canl2/text_fields.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

namespace canl2 {
namespace {

constexpr std::size_t kMaxNameLength = 79; // ChannelInfo::name holds 80 bytes with the NUL
constexpr std::size_t kMaxConfigFileBytes = std::size_t{1} << 20; // far beyond any real channel list

// For example "cfg/can.txt" gives "cfg", "/can.txt" gives "/" and "can.txt" gives ".", so relative
// targets start from the file's folder.
std::string directoryOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// "max", or a number 0.1 … 100.
std::optional<double> parseReplaySpeed(std::string_view text)
{
    // A number equal to kReplayMaxSpeed is refused below, so only the word "max" selects that
    // speed.
    if (text == "max")
        return kReplayMaxSpeed;
    double speed = 0;
    // from_chars must consume the whole text: for "2x" it stops at 'x' and the speed is refused,
    // and empty text is refused as well.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), speed);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || speed == kReplayMaxSpeed ||
        !isValidReplaySpeed(speed))
        return std::nullopt;
    return speed;
}

} // namespace

ConfigResult parseChannelConfig(std::string_view text, std::string_view sourceName,
                                const std::string& baseDirectory)
{
    ConfigResult result;
    std::string error;
    // result.ok takes what forEachLine reports; each callback below sets error and returns false
    // at a bad line.
    const bool complete = forEachLine(text, [&](std::size_t lineNumber, const std::vector<std::string_view>& f) {
        auto fail = [&](const std::string& what) {
            error = std::string(sourceName) + ":" + std::to_string(lineNumber) + ": " + what;
            return false;
        };
        // A fail line is not counted as a channel line, and a later fail line overwrites the code
        // of an earlier one.
        if (f[0] == "fail") {
            if (f.size() != 3 || f[1] != "CANL2_get_all_CAN_channels")
                return fail("expected: fail CANL2_get_all_CAN_channels <code>");
            const auto code = parseSigned(f[2]);
            if (!code || *code == 0)
                return fail("failure code must be a non-zero number: '" + std::string(f[2]) + "'");
            result.config.listFailure = *code;
            return true;
        }
        // Counted before any check, so a line that is then rejected still counts in channelLines.
        ++result.channelLines;
        if (!isKnownDriver(f[0]))
            return fail("unknown CAN driver '" + std::string(f[0]) + "' (known: " + knownDriverNames() + ")");
        if (f.size() < 6)
            return fail("expected: <driver> <name> <bus|interface|script|log> <serial> <type> <channel> [fifo=N] [nowait]");
        ChannelSpec spec;
        spec.driver = f[0];
        spec.name = f[1];
        spec.target = f[2];
        spec.baseDirectory = baseDirectory;
        // Exactly 79 characters pass, leaving room for the NUL in an 80-byte name field.
        if (spec.name.size() > kMaxNameLength)
            return fail("channel name longer than 79 characters: '" + spec.name + "'");
        // The channel list carries names as C strings: a control character would cut or garble one.
        if (std::any_of(spec.name.begin(), spec.name.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; }))
            return fail("channel name with a control character");
        // Compared byte for byte against the channels accepted so far, so names differing only in
        // case are both allowed.
        for (const auto& other : result.config.channels)
            if (other.name == spec.name)
                return fail("channel '" + spec.name + "' is listed twice");
        const auto serial = parseUnsigned(f[3]);
        const auto type = parseUnsigned(f[4]);
        const auto number = parseUnsigned(f[5]);
        // All three are parsed first, so one message covers a bad value in any of the three
        // fields.
        if (!serial || !type || !number)
            return fail("serial number, device type and channel number must be numbers");
        spec.serialNumber = *serial;
        spec.deviceType = *type;
        spec.channelNumber = *number;
        // Options apply in order, so a repeated option wins at its last use: "fifo=8 fifo=16"
        // leaves 16.
        for (std::size_t i = 6; i < f.size(); ++i) {
            if (f[i] == "nowait") {
                spec.noWait = true;
                continue;
            }
            constexpr std::string_view speedOption = "speed=";
            constexpr std::string_view interfaceOption = "interface=";
            if (f[i] == "loop" || f[i].starts_with(speedOption) || f[i].starts_with(interfaceOption)) {
                // Replay options on any other driver are refused rather than ignored.
                if (spec.driver != "replay")
                    return fail("unknown option '" + std::string(f[i])
                                + "' (speed=, loop and interface= are for replay channels)");
                if (f[i].starts_with(interfaceOption)) {
                    spec.replayInterface = std::string(f[i].substr(interfaceOption.size()));
                    if (spec.replayInterface.empty())
                        return fail("the interface name is empty: '" + std::string(f[i]) + "'");
                    continue;
                }
                if (f[i] == "loop") {
                    spec.replayLoop = true;
                    continue;
                }
                const auto speed = parseReplaySpeed(f[i].substr(speedOption.size()));
                if (!speed)
                    return fail("replay speed must be 0.1 … 100 or max: '" + std::string(f[i]) + "'");
                spec.replaySpeed = *speed;
                continue;
            }
            constexpr std::string_view fifoOption = "fifo=";
            if (!f[i].starts_with(fifoOption))
                return fail("unknown option '" + std::string(f[i]) + "'");
            const auto size = parseUnsigned(f[i].substr(fifoOption.size()));
            // Both fifo=0 and fifo=1048577 fail; kMaxFifoSize is 1 << 20, which is 1048576.
            if (!size || *size == 0 || *size > kMaxFifoSize)
                return fail("fifo size must be 1 … 1048576: '" + std::string(f[i]) + "'");
            spec.fifoSize = *size;
        }
        result.config.channels.push_back(std::move(spec));
        return true;
    });
    // On failure, config still holds the channels accepted before the bad line.
    result.ok = complete;
    result.error = std::move(error);
    return result;
}

ChannelConfig defaultChannelConfig()
{
    ChannelConfig config;
    std::uint32_t number = 0;
    // SocketCAN channels are numbered 1, 2, … in listing order; the virtual channels below start
    // again at 1.
    for (const auto& interfaceName : listSocketCanInterfaces()) {
        ChannelSpec spec;
        spec.driver = "socketcan";
        spec.name = interfaceName;
        spec.target = interfaceName;
        spec.channelNumber = ++number;
        config.channels.push_back(std::move(spec));
    }
    for (std::uint32_t i = 1; i <= 2; ++i) {
        ChannelSpec spec;
        spec.driver = "virtual";
        spec.name = "virtual-" + std::to_string(i);
        spec.target = "default";
        spec.channelNumber = i;
        config.channels.push_back(std::move(spec));
    }
    return config;
}

namespace {

ConfigResult loadConfiguredChannels()
{
    const char* path = std::getenv(kConfigVariable);
    // An empty value counts as unset and gives the default list.
    if (path == nullptr || *path == '\0') {
        ConfigResult result;
        result.ok = true;
        result.config = defaultChannelConfig();
        result.channelLines = result.config.channels.size();
        return result;
    }
    ConfigResult result;
    const auto text = readWholeFile(path, kMaxConfigFileBytes, result.error);
    if (!text) {
        // Prefixed with the variable's name so the message shows where the path came from.
        result.error = std::string(kConfigVariable) + ": " + result.error;
        return result;
    }
    return parseChannelConfig(*text, path, directoryOf(path));
}

} // namespace

ConfigResult loadChannelConfig()
{
    ConfigResult result = loadConfiguredChannels();
    // The replay channel is added only when loading succeeded; a failed load is returned as it is.
    if (auto replay = processReplayChannel(); replay && result.ok) {
        auto& channels = result.config.channels;
        // Any listed channel with the replay channel's name is removed first, so no two channels
        // share one name.
        std::erase_if(channels, [&](const ChannelSpec& spec) { return spec.name == replay->name; });
        channels.insert(channels.begin(), std::move(*replay));
        // channelLines is reset to the final count, which now includes the replay channel.
        result.channelLines = channels.size();
    }
    return result;
}

} // namespace canl2
