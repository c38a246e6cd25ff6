/*
 * Turns the command-line arguments into SimOptions and holds the usage text. parseOptions walks
 * the arguments once: a help request stops it at once, flags set a bool, and each valued option is
 * looked up in a table of handlers that check the text and store it. Every option name seen is
 * recorded in a set. After the loop the cross-option rules run in order: replayConflict, then the
 * replay-versus-array check, then finishArrayOptions. The first problem found becomes the one
 * error message returned.
 */
#include "tools/radar_sim/sim_options.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <map>
#include <set>

#include "platform/program_conventions.h"

namespace radar_sim {

namespace {

// 1e9 seconds is 1e18 ns, below the signed 64-bit limit of about 9.2e18. The same bound caps
// --silent-after.
constexpr double kMaxDurationSeconds = 1e9;
// Both ends of the speed range are accepted; "max" is handled apart from them.
constexpr double kMinReplaySpeed = 0.1;
constexpr double kMaxReplaySpeed = 100;

// Succeeds only when from_chars consumes every character. "50" passes, but "50ms" and " 50" fail.
// For unsigned types a minus sign fails. For doubles "inf" and "nan" parse, so callers check the
// value themselves.
template <typename T>
bool parseNumber(const std::string& text, T& value)
{
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end && !text.empty();
}

// The text is parsed as long long before the range check, so a huge number is rejected by the
// range instead of wrapping in int. On failure the value is left untouched.
bool parseInRange(const std::string& text, long long low, long long high, int& value)
{
    long long parsed = 0;
    if (!parseNumber(text, parsed) || parsed < low || parsed > high)
        return false;
    value = static_cast<int>(parsed);
    return true;
}

// "1,3,5-7": sensors 1 … 9, each at most once, kept in the order given.
bool parseSensorList(const std::string& text, std::vector<int>& sensors, std::string& error)
{
    // Cleared first, so a second --sensors replaces the list instead of adding to it.
    sensors.clear();
    std::size_t start = 0;
    // The <= runs the loop once more for the item after the last comma. An empty list or a
    // trailing comma therefore yields an empty item, which fails to parse.
    while (start <= text.size()) {
        // With no further comma, find returns npos and min makes the item run to the end of the
        // text.
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string item = text.substr(start, comma - start);
        const std::size_t dash = item.find('-');
        int first = 0, last = 0;
        // A single number sets last to first through the comma expression. A range needs first <=
        // last, so "7-5" fails. "1-3-5" fails too, because "3-5" is not a number.
        const bool ok = dash == std::string::npos
            ? parseInRange(item, 1, 9, first) && (last = first, true)
            : parseInRange(item.substr(0, dash), 1, 9, first) && parseInRange(item.substr(dash + 1), 1, 9, last)
                && first <= last;
        if (!ok) {
            error = "bad sensor list \"" + text + "\": use numbers 1 to 9, e.g. 1,3,5-7";
            return false;
        }
        // Ranges are expanded, and duplicates are checked across items: "1-3,2" fails on 2.
        for (int n = first; n <= last; ++n) {
            if (std::find(sensors.begin(), sensors.end(), n) != sensors.end()) {
                error = "sensor " + std::to_string(n) + " is listed twice";
                return false;
            }
            sensors.push_back(n);
        }
        // After the last item, comma equals the size, so start becomes size+1 and the loop ends.
        start = comma + 1;
    }
    return true;
}

// What a replay cannot go with: the options of the simulated sensors, and replay options alone.
std::string replayConflict(const SimOptions& o, const std::set<std::string>& given)
{
    // Without --replay, the replay-only options are errors in their own right.
    if (o.replayFile.empty()) {
        for (const char* option : {"--speed", "--loop", "--interface"}) {
            if (given.count(option))
                return std::string(option) + " needs --replay FILE";
        }
        return {};
    }
    // The names are matched as recorded in the set, so each is reported by the option name that
    // was given.
    for (const char* option : {"--sensors", "--period", "--objects", "--seed", "--unscaled", "--rate", "--count",
                               "--stray", "--drop-cycle-start", "--bad-handshake", "--factory-sid",
                               "--sid-after-reset", "--reset-after", "--no-answer"}) {
        if (given.count(option))
            return std::string("--replay puts a log on the bus instead of simulated sensors: ") + option +
                   " cannot go with it";
    }
    // "-" stands for standard input, as the usage text says.
    if (o.replayLoop && o.replayFile == "-")
        return "--loop needs a file: standard input cannot be read twice";
    return {};
}

} // namespace

std::string usageText()
{
    return "Usage: kelvanore-radar-sim [OPTION]...\n"
           "Simulates up to nine Kelvanore radar sensors on a CAN bus.\n"
           "\n"
           "Bus:\n"
           "  --bus NAME             join the virtual bus NAME (default \"default\")\n"
           "  --socketcan IFACE      join the SocketCAN interface IFACE instead (e.g. vcan0)\n"
           "\n"
           "Sensors and traffic:\n"
           "  --sensors LIST         sensors to simulate, e.g. 1,3,5-7 (default 1-9)\n"
           "  --period MS            measurement cycle period in ms, 1 to 10000 (default 50)\n"
           "  --objects N            objects per sensor, 1 to 8 (default 4)\n"
           "  --seed N               seed of the scenario; the same seed sends the same objects\n"
           "                         (default: taken from the clock and shown in the first status line)\n"
           "  --unscaled             send unscaled object messages (byte 7 = 1)\n"
           "  --rate max             send the cycles as fast as the bus takes them\n"
           "  --real-bus             on a virtual bus, never wait for a reader that has fallen\n"
           "                         behind: as on a real bus it loses frames (counted where it\n"
           "                         reads); without it the bus holds the simulator back instead\n"
           "\n"
           "Stopping (whichever comes first; otherwise runs until SIGINT, SIGTERM or SIGHUP):\n"
           "  --duration SECONDS     stop after this time (at most 1e9)\n"
           "  --count N              stop after N cycles of every sensor\n"
           "\n"
           "Fault injection:\n"
           "  --stray N              after every N-th cycle send one stray frame: a foreign\n"
           "                         identifier (0x3A0, 0x300), an extended frame or a remote frame\n"
           "  --drop-cycle-start N   every N-th cycle of each sensor goes without its cycle start\n"
           "  --bad-handshake KIND   answer SID commands with a wrong checksum or a wrong answer\n"
           "                         (KIND: checksum or answer)\n"
           "  --no-answer            never answer a boot-code SID command, nor take its SID\n"
           "  --duplicate-id N       a second sensor also sends as sensor N (1 to 9), with objects\n"
           "                         of its own, its cycles a third of a period behind sensor N's\n"
           "  --jitter MS            each cycle starts at a random time up to MS ms (0 to 10000)\n"
           "                         after it is due\n"
           "  --silent-after S       the sensors stop sending cycles after S seconds; the program\n"
           "                         goes on (best-CT report, SID commands); run a second simulator\n"
           "                         on the same bus to silence only some sensors\n"
           "\n"
           "Boot code (as a real sensor behaves when it is given its ID):\n"
           "  --factory-sid N        every simulated sensor starts on SID N (1 to 9), as fresh\n"
           "                         sensors do; use it with one sensor per simulator\n"
           "  --sid-after-reset      a new SID takes effect only at the sensor's next reset: send\n"
           "                         SIGUSR1 to reset every sensor that received a SID command\n"
           "  --reset-after MS       such a sensor resets by itself MS ms (0 to 600000) after the\n"
           "                         command (implies --sid-after-reset)\n"
           "  A reset sensor is silent for 4 periods (at least 300 ms) while it boots, then sends\n"
           "  on its new SID.\n"
           "\n"
           + std::string(arrayUsageText()) +
           "Replay (instead of simulated sensors):\n"
           "  --replay FILE          put a recorded log (any format the decoder reads, compressed or\n"
           "                         not; - for standard input) on the bus with its recorded timing,\n"
           "                         like canplayer\n"
           "  --interface NAME       replay only the frames of this interface of the log\n"
           "  --speed X              replay X times as fast, 0.1 to 100, or max (default 1)\n"
           "  --loop                 start the log again at its end (not with standard input)\n"
           "\n"
           "Output:\n"
           "  --log FILE             also write every frame sent to FILE in candump -l format\n"
           "  --quiet                no status line each second\n"
           "  -h, --help             show this text\n"
           "  --version              show the version\n"
           "\n"
           "Sensor n sends its cycle start on 0x300 + 16*n and one message per further object on\n"
           "0x300 + 16*n + k. It takes a new SID from a boot-code command on 0x150 + (SID - 1)\n"
           "(length 8, byte 7 0xFF, new SID in byte 0), at once unless --sid-after-reset, and\n"
           "answers with a handshake frame on 0x226.\n"
           "The best-CT report 0x12C (byte 1 = the period in ms, at most 255) goes out once a second.\n";
}

ParseOutcome parseOptions(const std::vector<std::string>& args)
{
    ParseOutcome outcome;
    SimOptions& o = outcome.options;
    // Marks the outcome as an error and returns a copy of it, so every caller can write return
    // fail(...).
    auto fail = [&](std::string message) {
        outcome.kind = ParseOutcome::Kind::Error;
        outcome.message = std::move(message);
        return outcome;
    };

    // Options that take a value, each with the handler that checks and stores it.
    using Setter = std::function<bool(const std::string&, std::string&)>;
    // A handler returns false for a bad value. If it leaves the error string empty, the loop
    // builds "bad value 'V' for NAME"; handlers that fill the string supply their own message.
    const std::map<std::string, Setter> valued = {
        {"--bus", [&](const std::string& v, std::string&) { o.bus = v; return !v.empty(); }},
        {"--socketcan", [&](const std::string& v, std::string&) { o.socketCan = v; return !v.empty(); }},
        {"--sensors", [&](const std::string& v, std::string& e) { return parseSensorList(v, o.sensors, e); }},
        {"--period", [&](const std::string& v, std::string&) { return parseInRange(v, 1, 10000, o.periodMs); }},
        {"--objects", [&](const std::string& v, std::string&) { return parseInRange(v, 1, 8, o.objects); }},
        {"--seed", [&](const std::string& v, std::string&) {
             // Any 64-bit value is accepted, zero included. Storing it in the optional is what
             // lets main tell a given seed from the clock default.
             std::uint64_t seed = 0;
             if (!parseNumber(v, seed))
                 return false;
             o.seed = seed;
             return true;
         }},
        {"--duration", [&](const std::string& v, std::string& e) {
             // Zero, negative and non-finite values fail. Values above the bound get their own
             // message, "1000000000" as to_string prints it.
             double seconds = 0;
             if (!parseNumber(v, seconds) || !std::isfinite(seconds) || seconds <= 0)
                 return false;
             // The run loop counts in nanoseconds of a 64-bit clock.
             if (seconds > kMaxDurationSeconds) {
                 e = "--duration must be at most " + std::to_string(static_cast<long long>(kMaxDurationSeconds)) +
                     " seconds (about 31 years)";
                 return false;
             }
             o.durationSeconds = seconds;
             return true;
         }},
        {"--count", [&](const std::string& v, std::string&) {
             std::uint64_t count = 0;
             // Zero cycles are rejected; at least one cycle of every sensor is required.
             if (!parseNumber(v, count) || count == 0)
                 return false;
             o.cycleCount = count;
             return true;
         }},
        {"--rate", [&](const std::string& v, std::string&) { o.maxRate = v == "max"; return o.maxRate; }},
        {"--stray", [&](const std::string& v, std::string&) { return parseInRange(v, 1, 1000000, o.strayEvery); }},
        {"--drop-cycle-start",
         [&](const std::string& v, std::string&) { return parseInRange(v, 1, 1000000, o.dropCycleStartEvery); }},
        {"--bad-handshake", [&](const std::string& v, std::string&) {
             // Only the two exact words are taken; anything else becomes the generic bad-value
             // message.
             if (v == "checksum")
                 o.badHandshake = BadHandshake::Checksum;
             else if (v == "answer")
                 o.badHandshake = BadHandshake::Answer;
             else
                 return false;
             return true;
         }},
        {"--factory-sid", [&](const std::string& v, std::string&) {
             int sid = 0;
             if (!parseInRange(v, 1, 9, sid))
                 return false;
             o.factorySid = sid;
             return true;
         }},
        {"--reset-after", [&](const std::string& v, std::string&) {
             int ms = 0;
             if (!parseInRange(v, 0, 600000, ms))
                 return false;
             o.resetAfterMs = ms;
             // The set records only "--reset-after", and the replay check lists both names, so
             // either is caught alongside --replay.
             o.sidAfterReset = true; // resetting by itself only means something when the SID waits for it
             return true;
         }},
        {"--duplicate-id", [&](const std::string& v, std::string&) { return parseInRange(v, 1, 9, o.duplicateId); }},
        {"--jitter", [&](const std::string& v, std::string&) { return parseInRange(v, 0, 10000, o.jitterMs); }},
        {"--silent-after", [&](const std::string& v, std::string&) {
             // Unlike --duration, zero is allowed here; negative, non-finite and over-bound values
             // fail.
             double seconds = 0;
             if (!parseNumber(v, seconds) || !std::isfinite(seconds) || seconds < 0 || seconds > kMaxDurationSeconds)
                 return false;
             o.silentAfterSeconds = seconds;
             return true;
         }},
        {"--log", [&](const std::string& v, std::string&) { o.logFile = v; return !v.empty(); }},
        {"--replay", [&](const std::string& v, std::string&) { o.replayFile = v; return !v.empty(); }},
        {"--interface", [&](const std::string& v, std::string&) { o.replayInterface = v; return !v.empty(); }},
        {"--array", [&](const std::string& v, std::string& e) { return parseArrayOption("--array", v, o.array, e) && e.empty(); }},
        {"--mount-error", [&](const std::string& v, std::string& e) { return parseArrayOption("--mount-error", v, o.array, e) && e.empty(); }},
        {"--wave", [&](const std::string& v, std::string& e) { return parseArrayOption("--wave", v, o.array, e) && e.empty(); }},
        {"--speed", [&](const std::string& v, std::string& e) {
             // "max" sets full rate and returns true, leaving replaySpeed at its default.
             if (v == "max")
                 return o.replayAtFullRate = true;
             // The negated range test also rejects NaN, since every comparison with NaN is false.
             // "inf" fails as above 100.
             if (!parseNumber(v, o.replaySpeed) || !(o.replaySpeed >= kMinReplaySpeed && o.replaySpeed <= kMaxReplaySpeed)) {
                 e = "bad value '" + v + "' for --speed: use 0.1 to 100, or max";
                 return false;
             }
             return true;
         }},
    };
    // Filled as names are seen, so the later checks know which options were given explicitly, not
    // merely which hold values.
    std::set<std::string> given; // for the options a replay leaves no room for

    for (std::size_t i = 0; i < args.size(); ++i) {
        // An inline value is split off the name first, so the flag, table and help lookups see the
        // bare name.
        std::string name = args[i];
        std::string value;
        const bool hasInlineValue = platform::splitOptionValue(name, value);
        // Help returns at once and the remaining arguments are never examined. Any error before it
        // has already returned.
        if (name == "--help" || name == "-h") {
            outcome.kind = ParseOutcome::Kind::Help;
            return outcome;
        }
        // Recorded before the name is recognised. A repeated option simply runs its handler again,
        // so the last value wins.
        given.insert(name);
        const std::map<std::string, bool*> flags = {{"--quiet", &o.quiet},
                                                    {"--unscaled", &o.unscaled},
                                                    {"--real-bus", &o.realBus},
                                                    {"--loop", &o.replayLoop},
                                                    {"--sid-after-reset", &o.sidAfterReset},
                                                    {"--no-answer", &o.noAnswer}};
        // A flag with an inline value is an error, not ignored.
        if (const auto flag = flags.find(name); flag != flags.end()) {
            if (hasInlineValue)
                return fail(name + " takes no value");
            *flag->second = true;
            continue;
        }
        const auto it = valued.find(name);
        // The unknown-option message quotes the argument as written, not the split name.
        if (it == valued.end())
            return fail(platform::unknownOption(args[i]));
        // Without an inline value, the next argument is consumed as the value, whatever it looks
        // like.
        if (!hasInlineValue) {
            if (i + 1 >= args.size())
                return fail(name + " needs a value");
            value = args[++i];
        }
        std::string error;
        if (!it->second(value, error))
            return fail(error.empty() ? "bad value '" + value + "' for " + name : error);
    }
    // Cross-option checks run only after the loop, so their outcome does not depend on the order
    // of the options.
    if (const std::string problem = replayConflict(o, given); !problem.empty())
        return fail(problem);
    if (!o.replayFile.empty() && o.array.enabled())
        return fail("--replay puts a log on the bus instead of simulated sensors: --array cannot go with it");
    // finishArrayOptions is told whether --sensors was given explicitly, as opposed to left at its
    // default.
    if (const std::string problem = finishArrayOptions(o.array, o.sensors, given.count("--sensors") > 0); !problem.empty())
        return fail(problem);
    // Run is set only once every option and every cross check has passed.
    outcome.kind = ParseOutcome::Kind::Run;
    return outcome;
}

} // namespace radar_sim
