// Start-up and shutdown of the tool, run as a process over scripted channels: the whole
// output and the exit status for each way the bring-up can go.

#include "tool_fixture.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

// Every case's expected output begins with this banner.
const std::string kBanner = "\n"
                            "***************************************************************\n"
                            "* Corvane Electronics *\n"
                            "* Kelvanore Configuration Tool *\n"
                            "* V 1.0.0 *\n"
                            "***************************************************************\n"
                            "\n"
                            "Analyzing your system ...\n";

// The header row is followed by one row per channel: name, serial number, device type, channel
// number and whether another application already holds it.
const std::string kListHead = "\tname\t\t serialnumber\t type\t\t chan.\t open\n"
                              "------------------------------------------------------------------------\n"
                              "\n";

// Three channels on scripts a, b and c, with device types that have a name and ones that do not.
const std::string kThreeChannels = "scripted  chanA  a.txt  1001  5       1\n"
                                   "scripted  chanB  b.txt  1002  0x8000  2\n"
                                   "scripted  chanC  c.txt  1003  11      3\n";

// Version lines come from each script's version line, e.g. b.txt's 205 and 0x0103 are printed as
// 2.05 and 1.03. The chip name follows the CAN number rather than the script: CAN1 is always
// SJA1000 and CAN2 Infineon XC161.
const std::string kVersionsOfBAndC = "\n VERSION INFO CAN1: \n\n"
                                     " - Software version: 2.05\n"
                                     " - Firmware version: 1.00\n"
                                     " - Hardware version: 1.03\n"
                                     " - CAN chip 1 : SJA1000\n"
                                     "\n VERSION INFO CAN2: \n\n"
                                     " - Software version: 2.10\n"
                                     " - Firmware version: 1.00\n"
                                     " - Hardware version: 1.00\n"
                                     " - CAN chip 2 : Infineon XC161\n";

// Printed once the channels are online. It is compared byte for byte, spelling included.
const std::string kHelp = "\n CONFIGURATION FOR SENSOR SID#1 \n\n"
                          " r: Monitoring recieved CAN Bus data\n"
                          " s: Switch CAN communiation ID: \n"
                          " c: Change Boot Code Sensor ID: \n"
                          " h: help menu q: quit\n\n";

struct StartupCase {
    const char* name;
    std::string config;
    std::vector<std::pair<std::string, std::string>> scripts;
    // Channels held by another process before the tool starts. They are listed with "yes" and are
    // not initialised.
    std::vector<std::string> held;
    // All keys are typed at once right after the start. The tool reads them when it waits for a
    // key.
    std::string keys;
    bool closeInput; // the end of input stands in for the keys still wanted
    std::string expected;
    // For a failing driver call this is the low byte of the negative code, e.g. -4 gives 252 and
    // -9 gives 247. The same code is printed as an unsigned 32-bit number, e.g. -4 as 4294967292.
    int exitStatus;
};

// Serial 1001 is listed as 000001001. Device types map as 5 to CANcard2, 0x8000 to PC8 onboard
// CAN, and 11 to UNKNOWN.
const std::string kChanAFree = "            chanA\t 000001001           CANcard2\t  1\t    no\n";
const std::string kChanAHeld = "            chanA\t 000001001           CANcard2\t  1\t   yes\n";
const std::string kChanBFree = "            chanB\t 000001002    PC8 onboard CAN\t  2\t    no\n";
const std::string kChanBHeld = "            chanB\t 000001002    PC8 onboard CAN\t  2\t   yes\n";
const std::string kChanCFree = "            chanC\t 000001003            UNKNOWN\t  3\t    no\n";
const std::string kChanCHeld = "            chanC\t 000001003            UNKNOWN\t  3\t   yes\n";
const std::string kThreeListed = "You have 3 Softing CAN channels in your system\n\n" + kListHead;

// One script per channel of kThreeChannels, each with the version line the channel reports.
const std::vector<std::pair<std::string, std::string>> kScripts = {
    {"a.txt", "version 210 100 0x100 0 1000\n"},
    {"b.txt", "version 205 100 0x0103 0 1000\n"},
    {"c.txt", "version 210 100 0x100 0 0\n"},
};

// The scripts with one more line in one of them.
std::vector<std::pair<std::string, std::string>> scriptsWith(const std::string& script, const std::string& line)
{
    // The copy is changed, not kScripts. The line goes after the script's existing text, and a
    // name not in the list leaves every script as it was.
    auto scripts = kScripts;
    for (auto& [name, text] : scripts)
        if (name == script)
            text += line + "\n";
    return scripts;
}

// Only two channels are initialised even when three are free: the first two free ones in list
// order.
const std::string kInitialisingBAndC = "\ninitializing chanB and chanC\nInitialization started...\n";
const std::string kInitialisingAAndB = "\ninitializing chanA and chanB\nInitialization started...\n";
// Shared prefix of the cases where nothing is held, up to the start of initialisation.
const std::string kAllThreeFree = kBanner + kThreeListed + kChanAFree + kChanBFree + kChanCFree + kInitialisingAAndB;

// A failing initialisation or fifo-mode call ends the tool with its status. A failing version
// query is reported, shows zeros for that channel and start-up goes on. Each thread started prints
// "terminating thread" when the tool quits.
const StartupCase kStartupCases[] = {
    {"TwoFreeChannelsAfterOneHeldElsewhere", kThreeChannels, kScripts, {"chanA"}, "q", false,
     kBanner + kThreeListed + kChanAHeld + kChanBFree + kChanCFree + kInitialisingBAndC + kVersionsOfBAndC +
         "The 2 channels are online now!\n\n" + kHelp + "terminating thread\nterminating thread\n",
     0},
    {"OneFreeChannelAsksForReturnAndRunsAlone", kThreeChannels, kScripts, {"chanA", "chanC"}, "\nq", false,
     kBanner + kThreeListed + kChanAHeld + kChanBFree + kChanCHeld + "\nType <return> to proceed!\n" +
         "\ninitializing chanB\nInitialization started...\n"
         "\n VERSION INFO CAN1: \n\n"
         " - Software version: 2.05\n"
         " - Firmware version: 1.00\n"
         " - Hardware version: 1.03\n"
         " - CAN chip 1 : SJA1000\n" +
         kHelp + "terminating thread\n",
     0},
    {"AllChannelsHeldListsThemFirst", kThreeChannels, kScripts, {"chanA", "chanB", "chanC"}, "\n", false,
     kBanner + kThreeListed + kChanAHeld + kChanBHeld + kChanCHeld +
         "\nAll CAN channels are used by other applications!\n"
         "Type <return> to exit program!\n",
     0},
    {"NoCardPlugged", "# no channels at all\n", {}, {}, "\n", false,
     kBanner + "you have no Softing CAN interface card plugged in your Computer!\n"
               "plug a interface card first and start this program again after this.\n",
     0},
    {"ChannelListFails", kThreeChannels + "fail CANL2_get_all_CAN_channels -9\n", kScripts, {}, "\n", false,
     kBanner + "The driver reported a problem: Error Code fffffff7\n", 0},
    {"EndOfInputAnswersTheWaitForAKey", "# no channels at all\n", {}, {}, "", true,
     kBanner + "you have no Softing CAN interface card plugged in your Computer!\n"
               "plug a interface card first and start this program again after this.\n",
     0},
    {"FirstChannelInitialisationFails", kThreeChannels, scriptsWith("a.txt", "fail INIL2_initialize_channel -4"), {},
     "\n", false, kAllThreeFree + "Error 4294967292 in INIL2_initialize_channel()\n", 252},
    {"SecondChannelInitialisationFails", kThreeChannels, scriptsWith("b.txt", "fail INIL2_initialize_channel -6"), {},
     "\n", false, kAllThreeFree + "Error 4294967290 in INIL2_initialize_channel()\n", 250},
    {"FirstFifoModeFails", kThreeChannels, scriptsWith("a.txt", "fail CANL2_initialize_fifo_mode -9"), {}, "\n",
     false,
     kAllThreeFree + "Error 4294967287 in CANL2_initialize_fifo_mode()\n"
                     "please configure the channel by the SCIM first\n",
     247},
    {"SecondFifoModeFails", kThreeChannels, scriptsWith("b.txt", "fail CANL2_initialize_fifo_mode -4"), {}, "\n",
     false,
     kAllThreeFree + "Error 4294967292 in CANL2_initialize_fifo_mode()\n"
                     "please configure the channel by the SCIM first\n",
     252},
    {"FailedVersionQueryIsReportedAndStartUpGoesOn", kThreeChannels, scriptsWith("b.txt", "fail CANL2_get_version -9"),
     {}, "q", false,
     kAllThreeFree +
         "\n VERSION INFO CAN1: \n\n"
         " - Software version: 2.10\n"
         " - Firmware version: 1.00\n"
         " - Hardware version: 1.00\n"
         " - CAN chip 1 : SJA1000\n"
         "Error 4294967287 in CANL2_get_version(CAN2)\n"
         "\n VERSION INFO CAN2: \n\n"
         " - Software version: 0.00\n"
         " - Firmware version: 0.00\n"
         " - Hardware version: 0.00\n"
         " - CAN chip 2 : Infineon XC161\n"
         "The 2 channels are online now!\n\n" +
         kHelp + "terminating thread\nterminating thread\n",
     0},
    {"EndOfInputEndsTheCommandLoopAsQDoes", kThreeChannels, kScripts, {"chanA"}, "", true,
     kBanner + kThreeListed + kChanAHeld + kChanBFree + kChanCFree + kInitialisingBAndC + kVersionsOfBAndC +
         "The 2 channels are online now!\n\n" + kHelp + "terminating thread\nterminating thread\n",
     0},
};

void PrintTo(const StartupCase& c, std::ostream* os)
{
    *os << c.name;
}

class StartUp : public testing::TestWithParam<StartupCase> {};

TEST_P(StartUp, PrintsEverythingInOrderAndEndsWithItsStatus)
{
    const StartupCase& c = GetParam();
    ToolWorld world;
    world.writeFile("can.conf", c.config);
    for (const auto& [name, text] : c.scripts)
        world.writeFile(name, text);
    // Held before the tool starts, so its channel list already sees those channels open.
    for (const auto& channel : c.held)
        world.hold(channel);

    auto tool = world.startTool();
    tool->type(c.keys);
    // Closing input after the keys lets the end of input answer any wait for a key that the typed
    // keys did not cover.
    if (c.closeInput)
        tool->closeInput();
    // The tool's exit is awaited before the output is compared, so the whole output, threads' last
    // lines included, must match exactly.
    EXPECT_EQ(tool->waitForExit(), c.exitStatus);
    EXPECT_EQ(tool->output(), c.expected);
}

// Each instance is named after its case.
INSTANTIATE_TEST_SUITE_P(Cases, StartUp, testing::ValuesIn(kStartupCases),
                         [](const testing::TestParamInfo<StartupCase>& info) { return std::string(info.param.name); });

} // namespace
