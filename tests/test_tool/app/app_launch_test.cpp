// Tools > "Configuration Tool": acquisition stops, the tool runs, and the CAN side is rebuilt once it
// has ended. A stand-in program in the working directory plays the tool.

#include "app_fixture.h"

#include "test_tool/app/command_ids.h"
#include "test_tool/app/corvane_200_app.h"
#include "test_tool/app/main_frame.h"
#include "test_tool/views/child_view.h"
#include "test_tool/can/can_data.h"
#include "radar/target_store.h"

#include <fstream>
#include <iterator>

namespace {

// The exact text, double space included, that the failed-launch box must show.
const char* const kLaunchFailureText =
    "Oh! There must be something wrong! Please check the path of  CAN ID Programming Tool.";

// Adds a quiet channel and a check that acquisition delivers data to the fixture.
class Launch : public AppTest {
protected:
    // Channels are locked by name across processes, so the name is this test process's own too.
    void useQuietChannel()
    {
        const std::string bus = privateBusName("quiet");
        useChannelConfig("virtual " + bus + " " + bus + " 0 0 1\n");
    }

    static bool dataFlows(const Ccorvane_200App& app)
    {
        // All three must hold: a data object exists, it has processed at least one batch, and
        // sensor 1 is selected. Right after a stop data() is null, so a wait keeps polling.
        return app.data() != nullptr && app.data()->counters().batchesProcessed > 0 && g_selectedSensor.load() == 1;
    }
};

TEST_F(Launch, StopsAcquisitionRunsTheToolAndRebuildsTheCanSideWhenItEnds)
{
    const std::string bus = privateBusName("launch");
    useChannelConfig("virtual " + bus + " " + bus + " 0 0 1\n");
    ChildProcess simulator = startSimulator({"--bus", bus, "--sensors", "1", "--period", "20", "--quiet"});
    ASSERT_GT(simulator.pid(), 0);
    writeFile(kConfigToolFileName, "#!/bin/sh\nsleep 1\n", true);

    Ccorvane_200App app;
    ASSERT_TRUE(app.InitInstance());
    CMainFrame& frame = *app.mainFrame();
    // Acquisition must run before the first launch, or its stop could not be seen.
    ASSERT_TRUE(waitUntil([&] { return dataFlows(app); }));

    // Twice: a launch after a completed cycle works the same way.
    for (int cycle = 1; cycle <= 2; ++cycle) {
        SCOPED_TRACE("launch " + std::to_string(cycle));
        // Counted before the trigger so that only this cycle's lines are checked for order.
        const auto linesBefore = logMessages().size();
        frame.commandAction(ID_TOOLS_CONFIGURATION)->trigger();

        // Checked right after trigger() returns, with no event loop turned in between: the stop
        // happens inside the command itself.
        EXPECT_EQ(app.can(), nullptr);
        EXPECT_EQ(app.data(), nullptr);
        EXPECT_FALSE(app.isProcessingObjectRegistered());
        EXPECT_TRUE(frame.isWatchingLaunchedTool());
        EXPECT_TRUE(frame.isLaunchTimerActive());
        const auto messages = logMessages();
        // The lines written since linesBefore; on the second cycle this leaves out the first
        // cycle's launch lines.
        const std::vector<std::string> launchLines(messages.begin() + static_cast<std::ptrdiff_t>(linesBefore),
                                                   messages.end());
        EXPECT_TRUE(appearsInOrder(launchLines, {"Send thread SoftingCan terminate signal.",
                                                "Send thread ProcessCanData terminate signal.", "ClosePipe.",
                                                "Launch ID Programmer."}));

        // The tool ends; a tick later the CAN side is back, nothing is watched and the timer rests.
        ASSERT_TRUE(waitUntil([&] { return !frame.isWatchingLaunchedTool(); }));
        // Once the tool has ended, the launch timer must have stopped as well.
        EXPECT_FALSE(frame.isLaunchTimerActive());
        ASSERT_NE(app.can(), nullptr);
        ASSERT_NE(app.data(), nullptr);
        EXPECT_TRUE(app.isProcessingObjectRegistered());
        EXPECT_EQ(app.isExit.load(), 0);
        // The rebuilt CAN side must deliver data again, with sensor 1 selected.
        EXPECT_TRUE(waitUntil([&] { return dataFlows(app); })) << "no data after the restart";
    }
    // Neither cycle may show a box.
    EXPECT_TRUE(boxes().empty());
}

TEST_F(Launch, RealConfigurationToolGetsTheChannelAndTheTestToolTakesItBack)
{
    const std::string bus = privateBusName("real-tool");
    useChannelConfig("virtual " + bus + " " + bus + " 0 0 1\n");
    ChildProcess simulator = startSimulator({"--bus", bus, "--sensors", "1", "--period", "20", "--quiet"});
    ASSERT_GT(simulator.pid(), 0);
    // The operator's keys: the return the one-channel start-up asks for, then 'q'.
    writeFile(kConfigToolFileName,
              std::string("#!/bin/sh\nprintf '\\nq' | '") + KELVANORE_CONFIG_TOOL_PATH + "' >tool-output.txt 2>&1\n", true);

    Ccorvane_200App app;
    ASSERT_TRUE(app.InitInstance());
    CMainFrame& frame = *app.mainFrame();
    ASSERT_TRUE(waitUntil([&] { return dataFlows(app); }));

    // The wrapper feeds the real tool a return and then 'q', and keeps its output in
    // tool-output.txt.
    frame.commandAction(ID_TOOLS_CONFIGURATION)->trigger();
    ASSERT_TRUE(waitUntil([&] { return !frame.isWatchingLaunchedTool(); }));
    EXPECT_TRUE(waitUntil([&] { return dataFlows(app); })) << "no data after the tool ended";

    std::ifstream file(workingDirectory() + "/tool-output.txt");
    const std::string output((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The real tool must have opened the test's own bus, so the Test Tool had released that
    // channel to it.
    EXPECT_NE(output.find("initializing " + bus), std::string::npos) << output;
    EXPECT_NE(output.find("VERSION INFO CAN1"), std::string::npos) << output;
    EXPECT_TRUE(boxes().empty());
}

TEST_F(Launch, MissingToolIsReportedAndAcquisitionStaysStopped)
{
    useQuietChannel();
    Ccorvane_200App app;
    ASSERT_TRUE(app.InitInstance());
    CMainFrame& frame = *app.mainFrame();
    // As found in the working directory only; the real tool may sit beside the test program.
    frame.setLaunchProgram(std::string("./") + kConfigToolFileName);

    // With the program absent, the launch fails after acquisition has already stopped.
    frame.commandAction(ID_TOOLS_CONFIGURATION)->trigger();

    EXPECT_TRUE(appearsInOrder(logMessages(), {"Launch ID Programmer.", "[Error]Can Not Open CAN ID Programming Tool."}));
    const auto shown = boxes();
    // Exactly one box: the launch failure.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, "Error message");
    EXPECT_EQ(shown[0].text, kLaunchFailureText);
    // The CAN side is not rebuilt after a failed launch.
    EXPECT_EQ(app.can(), nullptr);
    EXPECT_EQ(app.data(), nullptr);
    EXPECT_FALSE(frame.isWatchingLaunchedTool());
    EXPECT_FALSE(frame.isLaunchTimerActive());
}

TEST_F(Launch, WhileTheChannelIsLentASecondToolIsRefusedAndTheWindowSaysSo)
{
    useQuietChannel();
    // The tool runs until the test releases it.
    writeFile(kConfigToolFileName, "#!/bin/sh\nwhile [ ! -e release ]; do sleep 0.05; done\n", true);
    Ccorvane_200App app;
    ASSERT_TRUE(app.InitInstance());
    CMainFrame& frame = *app.mainFrame();

    // The second trigger, and the direct prepareLaunch below, both come while the first tool holds
    // the channel.
    frame.commandAction(ID_TOOLS_CONFIGURATION)->trigger();
    frame.commandAction(ID_TOOLS_CONFIGURATION)->trigger();
    app.prepareLaunch(); // as a second click that found the item still enabled
    // Only the first launch is watched.
    EXPECT_EQ(frame.watchedToolCount(), 1u);
    EXPECT_FALSE(openedMenuItem(frame, ID_TOOLS_CONFIGURATION).isEnabled());
    // rfind at position 0 tests for a prefix: the status message must begin with this text.
    EXPECT_EQ(frame.messageText().toStdString().rfind("Channel lent to the Configuration Tool", 0), 0u)
        << frame.messageText().toStdString();
    EXPECT_EQ(frame.view()->notice(), "Channel lent to the Configuration Tool");
    EXPECT_TRUE(app.acquisition().stats().health().snapshot().channelLent);

    writeFile("release", "");
    ASSERT_TRUE(waitUntil([&] { return !frame.isWatchingLaunchedTool(); }));
    EXPECT_NE(app.can(), nullptr);
    EXPECT_TRUE(frame.commandAction(ID_TOOLS_CONFIGURATION)->isEnabled()) << "the item stays greyed after the return";
    EXPECT_TRUE(frame.view()->notice().isEmpty());
    EXPECT_FALSE(app.acquisition().stats().health().snapshot().channelLent);
    // Asks for the source state anew; the message must now begin with "Live: ".
    app.showSourceState();
    EXPECT_EQ(frame.messageText().toStdString().rfind("Live: ", 0), 0u) << frame.messageText().toStdString();
    EXPECT_TRUE(boxes().empty());
}

TEST_F(Launch, FailedRestartIsReportedAndLeavesTheSelectionAlone)
{
    useQuietChannel();
    // The stand-in takes the channel away before it ends: the restart finds none.
    writeFile(kConfigToolFileName, "#!/bin/sh\n: > can.conf\n", true);
    Ccorvane_200App app;
    ASSERT_TRUE(app.InitInstance());
    CMainFrame& frame = *app.mainFrame();
    // Marks ID 0x340 as heard before sensor 4 is selected; the end of the test expects sensor 4
    // still present after the failed restart.
    SensorTable::instance().MarkReceived(0x340);
    app.OnSelectSensor(4);

    frame.commandAction(ID_TOOLS_CONFIGURATION)->trigger();
    ASSERT_TRUE(waitUntil([&] { return !frame.isWatchingLaunchedTool(); }));

    const auto shown = boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, "Error message");
    EXPECT_EQ(shown[0].text, "Restart Softing Can Failed!");
    EXPECT_EQ(app.data(), nullptr);
    // The failed restart keeps the operator's choice of sensor 4.
    EXPECT_EQ(g_selectedSensor.load(), 4);
    EXPECT_TRUE(SensorTable::instance().isPresent(4));
}

} // namespace
