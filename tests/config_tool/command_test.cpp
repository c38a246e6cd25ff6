// The command loop of the running tool: help, the SID menu, the sensor choice and the
// boot-code SID command, with the frames it sends read back from the scripted channel.

#include "tool_fixture.h"

#include <gtest/gtest.h>

namespace {

// Tail of every help menu; the terminal test cuts its output just after the first occurrence of
// this text.
const std::string kHelpHead = " h: help menu q: quit\n\n";
// The menu that both 's' and 'c' print first; it ends in a space, so the text that follows starts
// right after it.
const std::string kSidMenu = " 1: SID #1 2: SID #2 3: SID #3 4: SID #4 \n"
                             " 5: SID #5 6: SID #6 7: SID #7 8: SID #8 \n"
                             " 9: SID #9 \n ";

// The sensor label appears exactly as printed: "SID#1" (no space) before any 's' choice, and "SID
// #n" (with a space) once sensor n has been chosen.
std::string help(const char* sensor)
{
    return std::string("\n CONFIGURATION FOR SENSOR ") + sensor + " \n\n" +
           " r: Monitoring recieved CAN Bus data\n"
           " s: Switch CAN communiation ID: \n"
           " c: Change Boot Code Sensor ID: \n"
           " h: help menu q: quit\n\n";
}

struct CommandCase {
    const char* name;
    std::string keys; // typed after the first help menu; 'q' follows
    std::string expected; // printed after the first help menu, up to the stop
    std::string sent;     // the first channel's record of sends
    // Written to a.txt to script the first channel; for example, "fail CANL2_send_data -9" makes
    // its send fail with -9.
    std::string scriptLine = "";
    bool endOfInput = false; // the input ends after the keys instead of a 'q'
};

// Frame IDs follow the chosen sensor: 0x150 for the starting SID#1, 0x152 for SID #3 and 0x158 for
// SID #9, so the ID is 0x14F plus the sensor number. Byte 0 carries the new SID and the last byte
// is FF. After 's' the typed key is echoed with no leading space; the 'c' prompt echoes it after a
// space.
const CommandCase kCommandCases[] = {
    {"ChangeSidWithoutChoiceGoesToSid1", "c5",
     kSidMenu + " Current sensor is SID#1. Which SID do you want to select: \n 5\n Selected SID is 5. \n"
                " Please reset the radar.\n",
     "std-data 0x150 8 05 00 00 00 00 00 00 FF\n"},
    {"ChosenSensorIsAddressedAndNamed", "s3c5h",
     kSidMenu + "3\n Enter 'h' to go back to main manu.\n" + kSidMenu +
         " Current sensor is SID #3. Which SID do you want to select: \n 5\n Selected SID is 5. \n"
         " Please reset the radar.\n" +
         help("SID #3"),
     "std-data 0x152 8 05 00 00 00 00 00 00 FF\n"},
    {"LastSensorAndHighestSid", "s9c9c1",
     kSidMenu + "9\n Enter 'h' to go back to main manu.\n" + kSidMenu +
         " Current sensor is SID #9. Which SID do you want to select: \n 9\n Selected SID is 9. \n"
         " Please reset the radar.\n" +
         kSidMenu +
         " Current sensor is SID #9. Which SID do you want to select: \n 1\n Selected SID is 1. \n"
         " Please reset the radar.\n",
     "std-data 0x158 8 09 00 00 00 00 00 00 FF\n"
     "std-data 0x158 8 01 00 00 00 00 00 00 FF\n"},
    {"ChoosingAnythingButADigitChangesNothing", "sxs0h",
     kSidMenu + "x\n Enter 'h' to go back to main manu.\n" + kSidMenu + "0\n Enter 'h' to go back to main manu.\n" +
         help("SID#1"),
     ""},
    {"SidZeroIsRefusedAndNothingSent", "c0",
     kSidMenu + " Current sensor is SID#1. Which SID do you want to select: \n 0\n The SID must be 1 to 9; nothing was sent.\n",
     ""},
    {"SidFromALetterIsRefusedAndNothingSent", "s2ca",
     kSidMenu + "2\n Enter 'h' to go back to main manu.\n" + kSidMenu +
         " Current sensor is SID #2. Which SID do you want to select: \n a\n The SID must be 1 to 9; nothing was sent.\n",
     ""},
    {"FailedSendIsReportedNotTheReset", "c4",
     kSidMenu + " Current sensor is SID#1. Which SID do you want to select: \n 4\n Selected SID is 4. \n"
                "Error 4294967287 in CANL2_send_data()\n",
     "", "fail CANL2_send_data -9\n"},
    {"OtherKeysPrintNothing", "rx7h", help("SID#1"), ""},
    {"EndOfInputAtTheSidPromptSendsNothingAndEnds", "c",
     kSidMenu + " Current sensor is SID#1. Which SID do you want to select: \n \n The SID must be 1 to 9; nothing was sent.\n",
     "", "", true},
};

// Makes gtest name a failing parameter by its case name instead of dumping the struct's bytes.
void PrintTo(const CommandCase& c, std::ostream* os)
{
    *os << c.name;
}

class Command : public testing::TestWithParam<CommandCase> {};

TEST_P(Command, PrintsAndSendsExactly)
{
    const CommandCase& c = GetParam();
    ToolWorld world;
    // Two scripted channels; only the first one, backed by a.txt, gets the case's script line.
    world.writeFile("can.conf", "scripted chanA a.txt 1 5 1\n"
                                "scripted chanB b.txt 2 5 2\n");
    world.writeFile("a.txt", c.scriptLine);
    world.writeFile("b.txt", "");

    auto tool = world.startTool();
    tool->type(c.keys);
    // Closing input stands in for 'q' when the case wants the tool to hit end of input while still
    // at a prompt.
    if (c.endOfInput)
        tool->closeInput();
    else
        tool->type("q");
    // Every case expects exit code 0, including the refused SIDs and the failed send.
    EXPECT_EQ(tool->waitForExit(), 0);

    const std::string& output = tool->output();
    const std::string firstHelp = help("SID#1");
    // Asserting first keeps substr from running with npos when the menu never appeared.
    ASSERT_NE(output.find(firstHelp), std::string::npos) << output;
    const std::string afterHelp = output.substr(output.find(firstHelp) + firstHelp.size());
    // Everything after the keys' output is exactly two "terminating thread" lines.
    EXPECT_EQ(afterHelp, c.expected + "terminating thread\nterminating thread\n");
    EXPECT_EQ(world.readFile("a.txt.sends"), c.sent);
    EXPECT_EQ(world.readFile("b.txt.sends"), "") << "the second channel never sends";
}

// The suite's test names are taken from each case's name field.
INSTANTIATE_TEST_SUITE_P(Cases, Command, testing::ValuesIn(kCommandCases),
                         [](const testing::TestParamInfo<CommandCase>& info) { return std::string(info.param.name); });

TEST(CommandOnOneChannel, SidCommandGoesOutOnTheOnlyChannel)
{
    ToolWorld world;
    world.writeFile("can.conf", "scripted chanA a.txt 1 5 1\n");
    world.writeFile("a.txt", "");
    auto tool = world.startTool();
    // The leading line end is expected to be ignored. "s4" selects sensor 4, so the 7 goes out as
    // 0x14F + 4 = 0x153.
    tool->type("\ns4c7q");
    EXPECT_EQ(tool->waitForExit(), 0);
    EXPECT_EQ(world.readFile("a.txt.sends"), "std-data 0x153 8 07 00 00 00 00 00 00 FF\n");
}

// On a terminal the keys come one by one without a line end; the loop does not show them,
// the SID prompts do.
TEST(CommandOnTerminal, KeysActAtOnceAndOnlyPromptsEchoThem)
{
    ToolWorld world;
    world.writeFile("can.conf", "scripted chanA a.txt 1 5 1\n"
                                "scripted chanB b.txt 2 5 2\n");
    world.writeFile("a.txt", "");
    world.writeFile("b.txt", "");
    // With a terminal console, each key is typed only after the previous output has appeared. That
    // is what lets the test see keys act without a line end.
    auto tool = world.startTool(ToolProcess::Console::Terminal);
    ASSERT_TRUE(tool->waitForOutput(kHelpHead));
    // Waiting for raw mode before typing keeps the keys from being held back until a line end
    // arrives.
    ASSERT_TRUE(tool->waitForRawTerminal());
    tool->type("s");
    ASSERT_TRUE(tool->waitForOutput(kSidMenu));
    tool->type("6");
    ASSERT_TRUE(tool->waitForOutput("\n Enter 'h' to go back to main manu.\n"));
    tool->type("h");
    ASSERT_TRUE(tool->waitForOutput(help("SID #6")));
    tool->type("q");
    EXPECT_EQ(tool->waitForExit(), 0);

    const std::string& output = tool->output();
    // The cut is made after kHelpHead because output begins only after the first menu. The 's' and
    // 'h' keys never appear in it, while the 6 is echoed by the SID prompt.
    const std::string afterHelp = output.substr(output.find(kHelpHead) + kHelpHead.size());
    EXPECT_EQ(afterHelp, kSidMenu + "6\n Enter 'h' to go back to main manu.\n" + help("SID #6") +
                             "terminating thread\nterminating thread\n");
}

} // namespace
