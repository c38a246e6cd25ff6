// kelvanore-radar-sim: up to nine simulated radar sensors on a virtual bus or a SocketCAN
// interface. See --help.

#include "canl2/bus_node.h"
#include "platform/program_conventions.h"
#include "platform/std_streams.h"
#include "platform/stop_signals.h"
#include "tools/radar_sim/candump_log.h"
#include "tools/radar_sim/log_player.h"
#include "tools/radar_sim/sim_options.h"
#include "tools/radar_sim/simulator.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <iostream>
#include <string>

namespace {

// The help text is built once, from the usage text followed by the exit-status section, so --help
// here and the "--help=..." branch below print the same text.
const std::string kHelp = radar_sim::usageText() + "\n"
    + platform::exitStatusHelp("ran until stopped as asked (--duration, --count, SIGINT, SIGTERM or SIGHUP)",
                               "the bus cannot be joined or used, or the --log file cannot be written", "")
    + "\n"
      "Examples:\n"
      "  kelvanore-radar-sim --bus bench --sensors 1-3 --period 20 --duration 60\n";

const platform::ProgramDescription kProgram{"kelvanore-radar-sim", kHelp};

int run(int argc, char** argv)
{
    using namespace radar_sim;
    // Plain help and version requests are answered before the option parser runs. An engaged
    // result is the exit status to return at once.
    if (const auto answered = platform::answerHelpOrVersion(argc, argv, kProgram))
        return *answered;
    const ParseOutcome parsed = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (parsed.kind == ParseOutcome::Kind::Help) { // "--help=..."
        std::cout << kHelp;
        return 0;
    }
    if (parsed.kind == ParseOutcome::Kind::Error)
        return platform::usageError(kProgram, parsed.message);
    const SimOptions& options = parsed.options;
    // Without --seed the seed is the wall clock's tick count since the epoch. Two runs then
    // differ, and the seed is still shown in the first status line.
    const std::uint64_t seed = options.seed.value_or(
        static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()));

    // Stop signals are installed before any bus is joined. A failure exits with 1 before anything
    // has been opened.
    if (!platform::installStopSignals()) {
        std::cerr << "kelvanore-radar-sim: cannot install signal handlers: " << std::strerror(errno) << '\n';
        return 1;
    }

    std::string error;
    // A non-empty --socketcan wins over --bus. The chosen name is passed on to the player or
    // simulator and appears in the error message below.
    const bool socketCan = !options.socketCan.empty();
    const std::string interfaceName = socketCan ? options.socketCan : options.bus;
    // --real-bus picks NeverWaits, so a slow reader on the virtual bus loses frames. Otherwise
    // senders wait for readers' channels. This mode only applies to the virtual bus.
    const auto bus = socketCan ? canl2::BusNode::openSocketCan(interfaceName, error)
                               : canl2::BusNode::openVirtual(interfaceName, error,
                                                                options.realBus ? canl2::SenderMode::NeverWaits
                                                                                : canl2::SenderMode::WaitsForChannels);
    if (!bus) {
        std::cerr << "kelvanore-radar-sim: cannot join " << (socketCan ? "SocketCAN interface " : "virtual bus ")
                  << interfaceName << ": " << error << '\n';
        return 1;
    }

    // Without --log the log stays closed, and the player or simulator gets it closed. Both still
    // take it by reference.
    CandumpLog log;
    if (!options.logFile.empty() && !log.open(options.logFile, error)) {
        std::cerr << "kelvanore-radar-sim: cannot write the log " << error << '\n';
        return 1;
    }

    int result;
    // A replay file replaces the simulated sensors entirely. Both paths share the same stop flag
    // and return 0, 1 or 2.
    if (!options.replayFile.empty()) {
        LogPlayer player(options, *bus, interfaceName, log, std::cout, std::cerr);
        result = player.run(platform::stopRequested());
    } else {
        Simulator simulator(options, seed, *bus, interfaceName, log, std::cout, std::cerr);
        result = simulator.run(platform::stopRequested());
    }
    // Closing happens after the run. A failed close turns any result, even 0 or 2, into 1, because
    // the written log may be incomplete.
    if (log.isOpen() && !log.close(error)) {
        std::cerr << "kelvanore-radar-sim: the log " << options.logFile << " is incomplete: " << error << '\n';
        result = 1;
    }
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    // When the standard streams cannot be made usable, the program exits with 1 before parsing
    // anything.
    if (!platform::ensureStandardStreams())
        return 1;
    const int status = run(argc, argv);
    // Status lines, or the help text, that never arrived are a failure too.
    if (!platform::standardOutputWritten("kelvanore-radar-sim") && status == 0)
        return 1;
    return status;
}
