// kelvanore-dump CHANNEL: every frame of one of our CAN channels as a candump -l line, like
// can-utils' candump -l for a SocketCAN interface. See --help.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/program_conventions.h"
#include "platform/std_streams.h"
#include "platform/stop_signals.h"
#include "tools/dump/channel_dump.h"
#include "tools/dump/dump_options.h"

namespace {

const platform::ProgramDescription kProgram{"kelvanore-dump", dumpHelp()};

} // namespace

int main(int argc, char** argv)
{
    if (!platform::ensureStandardStreams())
        return platform::kExitNothingDone;
    // answerHelpOrVersion gives an exit code only when it has answered, and parseDumpOptions
    // relies on --help and --version being handled before it is called.
    if (const auto answered = platform::answerHelpOrVersion(argc, argv, kProgram))
        return *answered;
    if (platform::outputClosedAtStart("kelvanore-dump"))
        return platform::kExitNothingDone;
    const DumpOptionsResult parsed = parseDumpOptions(std::vector<std::string>(argv + 1, argv + argc));
    // A command line with no channel is not treated as a usage error: the usage line is printed
    // and the nothing-done code returned. Any other parse failure goes to usageError.
    if (!parsed.ok && parsed.channelMissing) {
        std::fprintf(stderr, "kelvanore-dump: %s\n%s\n", parsed.error.c_str(),
                     std::string(platform::usageLine(kProgram)).c_str());
        return platform::kExitNothingDone;
    }
    if (!parsed.ok)
        return platform::usageError(kProgram, parsed.error);

    // Handlers are installed only once the command line is accepted. The stop event they feed is
    // handed to dumpChannel.
    if (!platform::installStopSignals()) {
        std::fprintf(stderr, "kelvanore-dump: cannot install signal handlers: %s\n", std::strerror(errno));
        return platform::kExitNothingDone;
    }
    // dumpChannel's return value becomes the program's exit status.
    return dumpChannel(parsed.options, stdout, stderr, platform::stopEvent());
}
