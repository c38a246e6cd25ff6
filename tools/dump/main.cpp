// kelvanore-dump CHANNEL...: every frame of our CAN channels as a candump -l line, like
// can-utils' candump -l for a SocketCAN interface. See --help.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/event.h"
#include "platform/program_conventions.h"
#include "platform/std_streams.h"
#include "tools/dump/channel_dump.h"
#include "tools/dump/dump_options.h"

namespace {

const platform::ProgramDescription kProgram{"kelvanore-dump", dumpHelp()};

platform::Event* g_stop = nullptr; // set once before the handlers are installed

extern "C" void onStopSignal(int)
{
    const int savedErrno = errno;
    g_stop->set(); // one write(2) to an eventfd: safe in a signal handler
    errno = savedErrno;
}

bool installSignalHandlers()
{
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    // A closed standard output must end us with a message, not kill us silently.
    return sigaction(SIGINT, &action, nullptr) == 0 && sigaction(SIGTERM, &action, nullptr) == 0
           && sigaction(SIGPIPE, &ignore, nullptr) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (!platform::ensureStandardStreams())
        return platform::kExitNothingDone;
    if (const auto answered = platform::answerHelpOrVersion(argc, argv, kProgram))
        return *answered;
    const DumpOptionsResult parsed = parseDumpOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.ok && parsed.channelMissing) {
        std::fprintf(stderr, "kelvanore-dump: %s\n%s\n", parsed.error.c_str(),
                     std::string(platform::usageLine(kProgram)).c_str());
        return platform::kExitNothingDone;
    }
    if (!parsed.ok)
        return platform::usageError(kProgram, parsed.error);
    if (parsed.options.list)
        return listChannels(stdout, stderr);

    platform::Event stop(platform::ResetMode::Manual);
    g_stop = &stop;
    if (!installSignalHandlers()) {
        std::fprintf(stderr, "kelvanore-dump: cannot install signal handlers: %s\n", std::strerror(errno));
        return platform::kExitNothingDone;
    }
    return dumpChannels(parsed.options, stdout, stderr, stop);
}
