// Kelvanore Configuration Tool: lists the CAN channels, opens the first one or two free ones,
// starts their interrupt threads, and runs the one-key command loop until 'q'.

#include "canl2/canl2.h"
#include "config_tool/command_menu.h"
#include "config_tool/device_types.h"
#include "config_tool/interrupts.h"
#include "config_tool/library_error.h"
#include "platform/console.h"
#include "platform/program_conventions.h"
#include "platform/std_streams.h"
#include "platform/stop_signals.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>

namespace {

// Its statuses are the console program's of old, which the Test Tool and bench scripts know.
const std::string kHelp =
    "Usage: kelvanore-config-tool [OPTION]\n"
    "Kelvanore Configuration Tool: lists the CAN channels, opens the first one or two free ones, prints\n"
    "the traffic received on them, checks the sensors' handshake frames, and sends a sensor a new\n"
    "sensor ID (SID 1 to 9) from a one-key menu (h shows the keys, q ends). Without an option it runs\n"
    "on the console until 'q'; the channels come from the file KELVANORE_CAN_CONFIG names, else every\n"
    "SocketCAN interface, then virtual-1 and virtual-2 on the virtual bus \"default\".\n"
    "\n"
    "Options:\n"
    "  -h, --help     show this text and exit\n"
    "      --version  show the version and exit\n"
    "\n"
    "Exit status:\n"
    "  0  ended with 'q', or no free channel to open (said, then ended after a key)\n"
    "  1  the console output could not be written\n"
    "  2  the command line is wrong: nothing was done\n"
    "  other  a channel could not be brought up: the CAN library's failing status, as a byte\n"
    "         (e.g. 247 for -9)\n"
    "\n"
    "Examples:\n"
    "  KELVANORE_CAN_CONFIG=bench.conf kelvanore-config-tool\n";

const platform::ProgramDescription kProgram{"kelvanore-config-tool", kHelp};

constexpr int kMaxChannels = 2;
constexpr std::size_t kNameSize = 80;

char g_channelNames[kMaxChannels][kNameSize];
CanHandle g_handles[kMaxChannels] = {-1, -1};

void waitForKey()
{
    platform::readKey();
}

// The status, unless the console text never arrived (a full disk, a closed pipe): that is a
// failure of its own, said on standard error.
int withOutputChecked(int status)
{
    return platform::standardOutputWritten("kelvanore-config-tool") || status != 0 ? status : 1;
}

// After a failure the threads are left to the end of the process, as they would be on any
// other exit. The channels opened so far are closed just before it: the same to everybody
// else, and a virtual bus that nobody uses any more leaves nothing behind in /dev/shm.
[[noreturn]] void endProcess(int status)
{
    // The console ends with the failure's lines: an interrupt thread woken by the close of its
    // channel waits for standard output until the process is gone.
    ::flockfile(stdout);
    for (CanHandle& handle : g_handles)
        if (handle != -1)
            INIL2_close_channel(std::exchange(handle, -1));
    status = withOutputChecked(status);
    platform::restoreAllConsoles();
    std::_Exit(status);
}

void printBanner()
{
    const char* stars = "***************************************************************\n";
    std::printf("\n");
    std::printf("%s", stars);
    std::printf("* Corvane Electronics *\n");
    std::printf("* Kelvanore Configuration Tool *\n");
    std::printf("* V 1.0.0 *\n");
    std::printf("%s", stars);
    std::printf("\n");
    std::printf("Analyzing your system ...\n");
}

// Prints the list and copies the names of the first free channels; returns how many were chosen.
int listAndChooseChannels(const std::uint8_t* buffer, std::uint32_t bufferSize, std::uint32_t count)
{
    std::printf("You have %u Softing CAN channels in your system\n\n", count);
    std::printf("\tname\t\t serialnumber\t type\t\t chan.\t open\n");
    std::printf("------------------------------------------------------------------------\n");
    std::printf("\n");

    // Never trust the count beyond what the buffer holds.
    const std::uint32_t listed = std::min<std::uint32_t>(count, bufferSize / sizeof(ChannelInfo));
    int chosen = 0;
    for (std::uint32_t i = 0; i < listed; ++i) {
        ChannelInfo info;
        std::memcpy(&info, buffer + i * sizeof(ChannelInfo), sizeof info);
        info.name[sizeof info.name - 1] = '\0';
        // The blank flag of the original "% 17s" has no effect on strings.
        std::printf("%17s\t %09u %18s\t %2u\t %5s\n", info.name, info.serialNumber,
                    deviceTypeName(info.deviceType), info.channelNumber, info.open ? "yes" : "no");
        if (info.open == 0 && chosen < kMaxChannels) {
            std::snprintf(g_channelNames[chosen], kNameSize, "%s", info.name);
            ++chosen;
        }
    }
    return chosen;
}

void printVersionInfo(CanHandle handle, int channelNumber)
{
    std::uint32_t software = 0, firmware = 0, hardware = 0, fifth = 0, chip = 0;
    const int result = CANL2_get_version(handle, &software, &firmware, &hardware, &fifth, &chip);
    if (result != 0) {
        std::printf("Error %u in CANL2_get_version(CAN%d)\n", static_cast<unsigned>(result), channelNumber);
        explainLibraryFailure();
    }
    std::printf("\n VERSION INFO CAN%d: \n\n", channelNumber);
    std::printf(" - Software version: %u.%02u\n", software / 100, software % 100);
    std::printf(" - Firmware version: %u.%02u\n", firmware / 100, firmware % 100);
    std::printf(" - Hardware version: %x.%02x\n", hardware / 256, hardware % 256);
    std::printf(" - CAN chip %d : %s\n", channelNumber, chip == 1000 ? "SJA1000" : "Infineon XC161");
}

int run();

} // namespace

int main(int argc, char** argv)
{
    if (!platform::ensureStandardStreams())
        return 1;
    // Answered before the console is touched: no banner, no channel, no key awaited.
    if (const auto answered = platform::answerHelpOrVersion(argc, argv, kProgram))
        return *answered;
    if (argc > 1) {
        const std::string argument = argv[1];
        return platform::usageError(kProgram, argument.starts_with("-") ? platform::unknownOption(argument)
                                                                         : "takes no arguments: '" + argument + "'");
    }
    // Output into a pipe whose reader has gone (`kelvanore-config-tool | head`) fails with EPIPE
    // instead of killing the process: the console then counts as closed, and the tool ends the
    // way 'q' ends it, threads stopped and channels closed. Ctrl-C, SIGTERM and SIGHUP end the
    // keys the same way.
    if (!platform::installStopSignals()) {
        std::fprintf(stderr, "kelvanore-config-tool: cannot install signal handlers: %s\n", std::strerror(errno));
        return 1;
    }
    return withOutputChecked(run());
}

namespace {

int run()
{
    // Unbuffered, as a console is: every line (and every prompt) appears when printed, and the
    // interrupt threads' lines stay whole since each is one printf.
    std::setvbuf(stdout, nullptr, _IONBF, 0);

    printBanner();

    std::uint32_t size = 0;
    std::uint32_t count = 0;
    int result = CANL2_get_all_CAN_channels(0, &size, &count, nullptr);
    if (count == 0) {
        std::printf("you have no Softing CAN interface card plugged in your Computer!\n");
        std::printf("plug a interface card first and start this program again after this.\n");
        if (result != 0)
            explainLibraryFailure(); // e.g. a channel file that is missing or cannot be read
        waitForKey();
        return 0;
    }
    if (result != 0) {
        std::printf("The driver reported a problem: Error Code %x\n", static_cast<unsigned>(result));
        explainLibraryFailure();
        waitForKey();
        return 0;
    }

    std::unique_ptr<std::uint8_t[]> channelList(new (std::nothrow) std::uint8_t[size]);
    if (!channelList) {
        std::printf("Out of memory\n");
        waitForKey();
        return 0;
    }
    result = CANL2_get_all_CAN_channels(size, &size, &count,
                                        reinterpret_cast<ChannelInfo*>(channelList.get()));
    if (result != 0) {
        std::printf("The driver reported a problem: Error Code %x\n", static_cast<unsigned>(result));
        explainLibraryFailure();
        waitForKey();
        return 0;
    }

    const int chosen = listAndChooseChannels(channelList.get(), size, count);
    if (chosen == 0) {
        std::printf("\nAll CAN channels are used by other applications!\n");
        std::printf("Type <return> to exit program!\n");
        waitForKey();
        return 0;
    }
    if (chosen == 1) {
        std::printf("\nType <return> to proceed!\n");
        waitForKey();
    }
    g_channelCount = chosen;

    FifoModeConfig fifoConfig[kMaxChannels];
    std::memset(&fifoConfig[0], 0, sizeof fifoConfig[0]);
    for (auto& setting : fifoConfig[0].settings)
        setting = -1;
    std::memcpy(&fifoConfig[1], &fifoConfig[0], sizeof fifoConfig[0]);

    if (chosen == 2)
        std::printf("\ninitializing %s and %s\n", g_channelNames[0], g_channelNames[1]);
    else
        std::printf("\ninitializing %s\n", g_channelNames[0]);
    std::printf("Initialization started...\n");
    channelList.reset();

    CanHandle(&handles)[kMaxChannels] = g_handles;
    for (int i = 0; i < chosen; ++i) {
        result = INIL2_initialize_channel(&handles[i], g_channelNames[i]);
        if (result != 0) {
            std::printf("Error %u in INIL2_initialize_channel()\n", static_cast<unsigned>(result));
            explainLibraryFailure();
            waitForKey();
            endProcess(result);
        }
    }

    if (PrepareForIntEvents(&fifoConfig[0], &handles[0], &fifoConfig[1], &handles[1]) != 0) {
        std::printf("Error %u in PrepareForIntEvents()\n", static_cast<unsigned>(-1));
        waitForKey();
        endProcess(-1);
    }

    for (int i = 0; i < chosen; ++i) {
        result = CANL2_initialize_fifo_mode(handles[i], &fifoConfig[i]);
        if (result != 0) {
            std::printf("Error %u in CANL2_initialize_fifo_mode()\n", static_cast<unsigned>(result));
            explainLibraryFailure();
            std::printf("please configure the channel by the SCIM first\n");
            waitForKey();
            endProcess(result);
        }
    }

    printVersionInfo(handles[0], 1);
    if (chosen == 2) {
        printVersionInfo(handles[1], 2);
        std::printf("The 2 channels are online now!\n\n");
    }

    const int status = commandLoop(handles[0], handles[1]);

    stopIntEvents();
    for (int i = 0; i < chosen; ++i)
        INIL2_close_channel(handles[i]);
    return status;
}

} // namespace
