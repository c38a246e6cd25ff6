// Recording and replay in the whole Test Tool (offscreen): File > "Start Recording" writes what the
// channel delivers; File > "Open Recording…" puts a log on the CAN side and the replay bar steers it:
// pause holds the picture, "Step Cycle" moves exactly one cycle of the selected sensor, a seek shows
// the cycle at the new position only and nothing from before it; File > "Live" goes back. A change
// of source ends a recording; a file that is no log changes nothing.

#include "app_fixture.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QMouseEvent>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QCheckBox>
#include <QStatusBar>

#include <algorithm>
#include <fstream>

#include "canlog/candump_line.h"
#include "protocol/object_message.h"
#include "test_tool/app/command_ids.h"
#include "test_tool/app/corvane_200_app.h"
#include "test_tool/app/main_frame.h"
#include "test_tool/app/replay_bar.h"
#include "test_tool/can/can_data.h"
#include "test_tool/can/softing_can.h"
#include "radar/object_history.h"
#include "radar/target_store.h"
#include "test_tool/views/child_view.h"

namespace {

// Sensor 1 sends three objects a cycle, every 50 ms, and sensor 2 two between; every object of cycle
// c lies at x = 10 + c (sensor 1) or 50 + c (sensor 2), so a picture tells which cycle it shows and
// whether it mixes two.
constexpr int kCycles = 40;
// Three frames of sensor 1 and two of sensor 2 make five lines a cycle, so cycle c starts at frame
// index 5c and the log has 200 lines.
constexpr int kFramesPerCycle = 5;            // of both sensors together; sensor 1's cycle start opens each
// Cycle c starts at c × 50'000 us of log time, so cycle 20 starts at 1000 ms.
constexpr std::int64_t kCyclePeriodUs = 50'000;

// Builds the log in memory, one candump-style line per frame: "(seconds.micros) can0 ID#payload",
// with the bytes from encodeObject written as two hex digits each.
std::string cycleLog()
{
    std::string text;
    // Each line carries one object whose x and radius both equal x, in slot `slot`.
    auto line = [&](std::int64_t micros, std::uint32_t id, double x, int slot) {
        ObjectReport object;
        object.x = x;
        object.radius = x;
        object.objectIndex = slot;
        const Payload payload = encodeObject(object);
        char buffer[96];
        // The seconds are the fixed base plus micros / 1'000'000, and the fraction is micros %
        // 1'000'000 in six digits. For example, micros 52'000 gives base + 0 and ".052000". The ID
        // takes at least three hex digits.
        std::snprintf(buffer, sizeof buffer, "(%lld.%06lld) can0 %03X#", 1'700'000'000LL + micros / 1'000'000,
                      static_cast<long long>(micros % 1'000'000), id);
        text += buffer;
        for (const std::uint8_t byte : payload) {
            std::snprintf(buffer, sizeof buffer, "%02X", byte);
            text += buffer;
        }
        text += "\n";
    };
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        const std::int64_t start = cycle * kCyclePeriodUs;
        // Sensor 1's three frames, IDs 0x310 to 0x312, 2 ms apart from the cycle start; cycle 4
        // puts all three at x = 14.
        for (int k = 0; k < 3; ++k)
            line(start + k * 2'000, 0x310 + k, 10 + cycle, k);
        // Sensor 2's two frames start 25 ms into the cycle: cycle 4 gives x = 54 at 225 ms and 227
        // ms.
        for (int k = 0; k < 2; ++k)
            line(start + 25'000 + k * 2'000, 0x320 + k, 50 + cycle, k);
    }
    return text;
}

// The cycle of sensor 1 a picture shows whole, or -1 when it is empty, partial or mixed.
int wholeCycleShown(const SensorFrame& frame)
{
    // A whole picture of sensor 1 holds exactly three targets; fewer means a partial cycle.
    if (frame.targets.size() != 3)
        return -1;
    const double x = frame.targets.front().x;
    for (const TargetRecord& target : frame.targets) {
        // Any differing x means two cycles are mixed: x of 13, 13 and 14 gives -1, while three of
        // 13 gives 3.
        if (target.x != x)
            return -1;
    }
    return static_cast<int>(x) - 10;
}

class ReplayInTheTool : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        // A bus name of this process's own. Every test here starts with a virtual channel on it,
        // which a test may replace with another useChannelConfig.
        m_bus = privateBusName("replay");
        useChannelConfig("virtual " + m_bus + " " + m_bus + " 0 0 1\n");
    }

    // Everything the channel was given since it opened is decoded and shown: nothing is on its way any more.
    // (The channel opens anew at every seek; its counters start there, like the reader's.)
    static bool drained(Ccorvane_200App& app)
    {
        // Without a player there is no replay, so nothing counts as drained.
        const auto player = app.replay().player();
        ChannelCounters channel{};
        // The FIFO counters must read without error. The channel must also have received exactly
        // what the player delivered since the channel opened, and handed all of it on.
        if (!player || CANL2_get_fifo_counters(app.can()->channelHandle(), &channel) != 0 ||
            channel.received != player->status().deliveredSinceOpen || channel.received != channel.delivered)
            return false;
        // The reader must have stored, and the decoder decoded, that same count, so no frame sits
        // between stages.
        return app.can()->counters().framesStored == channel.delivered &&
               app.data()->counters().recordsDecoded == channel.delivered;
    }

    // Pauses the replay with the bar's Play/Pause; true once everything read has been shown.
    bool pauseAndDrain(Ccorvane_200App& app)
    {
        // The Play/Pause button toggles; each caller reaches this while the replay is still
        // playing after openCycles.
        app.replay().bar()->playButton().click();
        return waitUntil([&] { return drained(app); });
    }

    // Opens cycles.log in the tool, chooses sensor 1 once heard and waits for its first whole cycle.
    void openCycles(Ccorvane_200App& app)
    {
        // The chooser stands in for the file dialog, so the Open command needs no operator.
        app.replay().setFileChooser([&] { return workingDirectory() + "/cycles.log"; });
        openedMenuItem(*app.mainFrame(), ID_FILE_OPEN_RECORDING).trigger();
        ASSERT_TRUE(app.replay().player()) << "the CAN side is not a replay";
        // Sensor 1's item is triggered only after it reports enabled, as an operator could click
        // it no sooner.
        ASSERT_TRUE(waitUntil([&] { return openedMenuItem(*app.mainFrame(), kSensorCommandIds[0]).isEnabled(); }));
        openedMenuItem(*app.mainFrame(), kSensorCommandIds[0]).trigger();
        // A picture of cycle 0 does not end the wait; only a whole picture of cycle 1 or later
        // does.
        ASSERT_TRUE(waitUntil([&] { return wholeCycleShown(app.mainFrame()->view()->frameCopy(1)) >= 1; }));
    }

    std::string m_bus;
};

TEST_F(ReplayInTheTool, OpenRecordingShowsTheBarAtRecordedSpeedAndLiveGoesBack)
{
    writeFile("cycles.log", cycleLog());
    Ccorvane_200App app;
    ASSERT_TRUE(app.InitInstance());
    CMainFrame& frame = *app.mainFrame();
    CReplayBar& bar = *app.replay().bar();
    // Before any log is opened the bar stays hidden and Live is disabled.
    EXPECT_FALSE(bar.isVisible()) << "no replay bar on a live channel";
    EXPECT_FALSE(openedMenuItem(frame, ID_FILE_LIVE).isEnabled());

    openCycles(app);
    EXPECT_TRUE(bar.isVisible());
    EXPECT_TRUE(openedMenuItem(frame, ID_FILE_LIVE).isEnabled());
    // A log opens at recorded speed, shown as "1×".
    EXPECT_EQ(bar.speedBox().currentText(), QString::fromUtf8("1×"));

    openedMenuItem(frame, ID_FILE_LIVE).trigger();
    // Live reopens the configured channel, which is the test's own bus.
    EXPECT_EQ(std::string(app.can()->channelName()), m_bus);
    EXPECT_FALSE(bar.isVisible());
    EXPECT_FALSE(app.replay().player());
    EXPECT_TRUE(appearsInOrder(logMessages(), {"Replay of " + workingDirectory() + "/cycles.log.", "Live."}));
}

TEST_F(ReplayInTheTool, PauseHoldsThePicture)
{
    writeFile("cycles.log", cycleLog());
    Ccorvane_200App app;
    ASSERT_TRUE(app.InitInstance());
    openCycles(app);
    CReplayBar& bar = *app.replay().bar();
    CChildView& view = *app.mainFrame()->view();
    const auto player = app.replay().player();

    // The pause shows in the player's status at once; the picture settles only after what was
    // already read has been drained.
    bar.playButton().click();
    EXPECT_FALSE(player->status().playing);
    ASSERT_TRUE(waitUntil([&] { return drained(app); }));
    const int pausedAt = wholeCycleShown(view.frameCopy(1));
    ASSERT_GE(pausedAt, 0);
    // The player's position once drained; the observation below expects it unchanged.
    const std::size_t pausedIndex = player->status().frameIndex;
    waitUntil([] { return false; }, 300); // an observation window, not a synchronisation
    EXPECT_EQ(player->status().frameIndex, pausedIndex);
    EXPECT_EQ(wholeCycleShown(view.frameCopy(1)), pausedAt);
    EXPECT_EQ(bar.playButton().text(), "Play");
}

TEST_F(ReplayInTheTool, StepCycleMovesExactlyOneCycleAndStandsAtTheStartThatClosedIt)
{
    writeFile("cycles.log", cycleLog());
    Ccorvane_200App app;
    ASSERT_TRUE(app.InitInstance());
    openCycles(app);
    CReplayBar& bar = *app.replay().bar();
    CChildView& view = *app.mainFrame()->view();
    const auto player = app.replay().player();
    ASSERT_TRUE(pauseAndDrain(app));
    const int pausedAt = wholeCycleShown(view.frameCopy(1));
    ASSERT_GE(pausedAt, 0);

    bar.stepButton().click();
    ASSERT_TRUE(waitUntil([&] { return wholeCycleShown(view.frameCopy(1)) == pausedAt + 1 && drained(app); }));
    EXPECT_FALSE(player->status().playing);
    // Paused at cycle 5, the step shows cycle 6 and stands at 5 × 7 + 1 = 36. That is just past
    // cycle 7's first frame at index 35, the start that closed cycle 6.
    EXPECT_EQ(player->status().frameIndex, static_cast<std::size_t>(kFramesPerCycle * (pausedAt + 2) + 1));
    // update() refreshes the bar's label from the player before the label is read.
    app.replay().update();
    // Paused at cycle 5, the label ends in "Cycle 7": the shown cycle 6, counted from 1.
    EXPECT_TRUE(bar.positionLabel().text().endsWith(QString("Cycle %1").arg(pausedAt + 2)))
        << bar.positionLabel().text().toStdString(); // cycles counted from 1
}

TEST_F(ReplayInTheTool, ASeekWhilePausedShowsTheNewCycleWholeAndPlayAtMaxRunsToTheEnd)
{
    writeFile("cycles.log", cycleLog());
    Ccorvane_200App app;
    ASSERT_TRUE(app.InitInstance());
    openCycles(app);
    CReplayBar& bar = *app.replay().bar();
    CChildView& view = *app.mainFrame()->view();
    const auto player = app.replay().player();
    ASSERT_TRUE(pauseAndDrain(app));

    // (20 × 50'000 + 10'000) / 1000 = 1010 ms, which is 10 ms into cycle 20.
    bar.positionSlider().setValue(static_cast<int>((20 * kCyclePeriodUs + 10'000) / 1000));
    ASSERT_TRUE(waitUntil([&] { return wholeCycleShown(view.frameCopy(1)) == 20 && drained(app); }));
    // Cycle 20 is whole only once cycle 21's start at frame 105 has been read, so the player
    // stands at 5 × 21 + 1 = 106.
    EXPECT_EQ(player->status().frameIndex, static_cast<std::size_t>(kFramesPerCycle * 21 + 1));
    EXPECT_TRUE(boxes().empty());

    // findText locates the "max" entry in the speed box.
    bar.speedBox().setCurrentIndex(bar.speedBox().findText("max"));
    bar.playButton().click();
    ASSERT_TRUE(waitUntil([&] { return player->status().ended && drained(app); }));
    // Cycle 39 is the last; no start follows it to close it, so the picture ends on cycle 38.
    EXPECT_EQ(wholeCycleShown(view.frameCopy(1)), kCycles - 2); // the last cycle has no start after it
}

TEST_F(ReplayInTheTool, AMissingRecordingIsNamedAndTheToolStaysLive)
{
    Ccorvane_200App app;
    ASSERT_TRUE(app.InitInstance());
    // A missing file makes openRecording return false, show one box with the system's reason and
    // leave the live channel running.
    EXPECT_FALSE(app.replay().openRecording("no-such.log"));
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].text, "Cannot open recording no-such.log: No such file or directory");
    EXPECT_EQ(std::string(app.can()->channelName()), m_bus);
    EXPECT_TRUE(app.can()->threadRunning());
}

// The recording's lines as "interface frame", without their time stamps.
std::vector<std::string> framesOf(const std::string& path)
{
    std::vector<std::string> frames;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        frames.push_back(line.substr(line.find(')') + 2));
    return frames;
}

QString recordingPaneText(CMainFrame& frame)
{
    // Looks through the status bar's labels for a visible recording pane; an empty string means
    // none is shown.
    for (const QLabel* label : frame.statusBarWidget()->findChildren<QLabel*>()) {
        if (label->isVisible() && label->text().startsWith("Recording:"))
            return label->text();
    }
    return {};
}

TEST_F(ReplayInTheTool, RecordingWritesWhatTheChannelDeliversInOrderAndTheStatusBarCounts)
{
    // The simulator writes what it sends to sim.candump, and the recording is compared against
    // that file.
    ChildProcess simulator = startSimulator({"--bus", m_bus, "--sensors", "2,5", "--objects", "3", "--period", "10",
                                             "--quiet", "--log", workingDirectory() + "/sim.candump"});
    Ccorvane_200App app;
    ASSERT_TRUE(app.InitInstance());
    CMainFrame& frame = *app.mainFrame();
    EXPECT_FALSE(openedMenuItem(frame, ID_FILE_STOP_RECORDING).isEnabled());

    openedMenuItem(frame, ID_FILE_START_RECORDING).trigger();
    ASSERT_TRUE(app.recording().recording());
    EXPECT_FALSE(openedMenuItem(frame, ID_FILE_START_RECORDING).isEnabled());
    EXPECT_TRUE(openedMenuItem(frame, ID_FILE_STOP_RECORDING).isEnabled());
    const std::string path = app.recording().path();
    // The default recording path starts with "log/recording-", relative to the working directory.
    EXPECT_EQ(path.rfind("log/recording-", 0), 0u) << path;
    ASSERT_TRUE(waitUntil([&] {
        const QString text = recordingPaneText(frame);
        // A pane reading "Recording: 312 frames" splits into three words, the second being the
        // count; the wait ends at 300 or more.
        return text.startsWith("Recording: ") && text.endsWith(" frames") && text.split(' ')[1].toInt() >= 300;
    })) << recordingPaneText(frame).toStdString();

    openedMenuItem(frame, ID_FILE_STOP_RECORDING).trigger();
    EXPECT_TRUE(recordingPaneText(frame).isEmpty());
    ASSERT_TRUE(stopSimulator(simulator));

    // Every line is the channel's, and the lines are a run of what the simulator sent, in its order.
    const auto recorded = framesOf(path);
    ASSERT_GE(recorded.size(), 300u);
    std::vector<std::string> sent;
    for (const std::string& line : framesOf(workingDirectory() + "/sim.candump"))
        sent.push_back(m_bus + line.substr(line.find(' ')));
    // (A frame may repeat, so the whole run is looked for, not its first frame.)
    EXPECT_NE(std::search(sent.begin(), sent.end(), recorded.begin(), recorded.end()), sent.end())
        << recorded.size() << " frames recorded of " << sent.size() << " sent";
    // The stop message states the number of recorded lines and no dropped frames.
    EXPECT_TRUE(appearsInOrder(logMessages(), {"[Success] Recording to " + path + ".",
                                              "Recording stopped: " + std::to_string(recorded.size()) + " frames in " +
                                                  path + ", 0 dropped."}));
}

TEST_F(ReplayInTheTool, AFailedWriteEndsTheRecordingWithAMessageAndAcquisitionGoesOn)
{
    ChildProcess simulator = startSimulator({"--bus", m_bus, "--sensors", "1", "--period", "10", "--quiet"});
    Ccorvane_200App app;
    ASSERT_TRUE(app.InitInstance());
    // Writes to /dev/full fail with ENOSPC, so the first write ends the recording.
    app.recording().setPathMaker([] { return std::string("/dev/full"); });
    openedMenuItem(*app.mainFrame(), ID_FILE_START_RECORDING).trigger();
    ASSERT_TRUE(waitUntil([&] { return !boxes().empty(); }));
    // The box joins the path and the system's error text.
    EXPECT_EQ(boxes()[0].text, "Recording stopped: /dev/full: No space left on device");
    EXPECT_FALSE(app.recording().recording());
    EXPECT_TRUE(appearsInOrder(logMessages(), {"[Error] Recording stopped: /dev/full: No space left on device"}));
    const auto stored = app.can()->counters().framesStored;
    // Acquisition goes on after the failure: more than 50 further frames are stored.
    ASSERT_TRUE(waitUntil([&] { return app.can()->counters().framesStored > stored + 50; }));
    ASSERT_TRUE(stopSimulator(simulator));
}

// The cycles of sensor 1 an object history holds samples of (x = 10 + cycle).
std::vector<int> historyCycles(const ObjectHistory& history)
{
    std::vector<int> cycles;
    for (int slot = 0; slot < kObjectSlots; ++slot) {
        for (std::size_t i = 0; i < history.size(slot); ++i)
            cycles.push_back(static_cast<int>(history.at(slot, i).x) - 10);
    }
    return cycles;
}

TEST_F(ReplayInTheTool, ASeekLeavesNoTrailOrHistorySampleFromBeforeItAndRestartsNoThread)
{
    writeFile("cycles.log", cycleLog());
    Ccorvane_200App app;
    ASSERT_TRUE(app.InitInstance());
    CChildView& view = *app.mainFrame()->view();
    // Trails are on before the replay starts, so anything kept from before the seek would show up
    // in the history.
    view.setTrails(true);
    openCycles(app);
    CReplayBar& bar = *app.replay().bar();
    ASSERT_TRUE(pauseAndDrain(app));
    const int pausedAt = wholeCycleShown(view.frameCopy(1));
    // Paused before cycle 20, the view already holds samples of early cycles, so the seek to cycle
    // 30 has something to clear.
    ASSERT_LT(pausedAt, 20);
    ASSERT_FALSE(historyCycles(view.objectHistory()).empty());
    const CSoftingCan* reader = app.can();

    // (30 × 50'000 + 10'000) / 1000 = 1510 ms, which is 10 ms into cycle 30.
    bar.positionSlider().setValue(static_cast<int>((30 * kCyclePeriodUs + 10'000) / 1000));
    ASSERT_TRUE(waitUntil([&] { return wholeCycleShown(view.frameCopy(1)) == 30 && drained(app); }));
    const std::vector<int> cycles = historyCycles(view.objectHistory());
    EXPECT_FALSE(cycles.empty());
    for (const int cycle : cycles)
        EXPECT_EQ(cycle, 30) << "a trail or history sample from before the seek";
    // The reader object must be the same one: the seek reopens the channel, not the CAN side.
    EXPECT_EQ(app.can(), reader) << "the seek rebuilt the reader";
    // Exactly one drained seek after exactly one seek.
    EXPECT_EQ(app.replay().drainedSeeks(), 1);
    EXPECT_EQ(g_selectedSensor.load(), 1) << "the seek lost the operator's sensor";
}

TEST_F(ReplayInTheTool, TheViewsPauseIsTheReplaysAndStepShowsTheCycleItStepsTo)
{
    writeFile("cycles.log", cycleLog());
    Ccorvane_200App app;
    ASSERT_TRUE(app.InitInstance());
    CChildView& view = *app.mainFrame()->view();
    openCycles(app);
    CReplayBar& bar = *app.replay().bar();
    const auto player = app.replay().player();

    // The view's Pause steers the replay player while decoding goes on.
    view.pauseButton().click();
    EXPECT_FALSE(player->status().playing) << "the view's Pause did not pause the replay";
    EXPECT_TRUE(view.isRunning()) << "decoding must go on for a step to be shown";
    EXPECT_EQ(view.pauseButton().text(), "Run");
    // update() refreshes the bar, whose button must now read "Play".
    app.replay().update();
    EXPECT_EQ(bar.playButton().text(), "Play");
    ASSERT_TRUE(waitUntil([&] { return drained(app); }));
    const int pausedAt = wholeCycleShown(view.frameCopy(1));
    ASSERT_GE(pausedAt, 0);

    for (int step = 1; step <= 2; ++step) {
        bar.stepButton().click();
        ASSERT_TRUE(waitUntil([&] { return wholeCycleShown(view.frameCopy(1)) == pausedAt + step && drained(app); }))
            << "the stepped-to cycle " << pausedAt + step << " was not shown";
        app.replay().update();
        // After step n from cycle p, cycle p + n is shown and the label, counted from 1, ends in
        // "Cycle p + n + 1".
        EXPECT_TRUE(bar.positionLabel().text().endsWith(QString("Cycle %1").arg(pausedAt + step + 1)))
            << bar.positionLabel().text().toStdString();
    }

    // Play on the bar also returns the view's button to "Pause" once update() has run.
    bar.playButton().click();
    EXPECT_TRUE(player->status().playing);
    app.replay().update();
    EXPECT_EQ(view.pauseButton().text(), "Pause");
}

TEST_F(ReplayInTheTool, AFileThatIsNoLogIsRefusedWithItsReasonAndTheLiveSourceRunsOn)
{
    // 2000 NUL bytes: a file that opens but cannot be read as a log.
    writeFile("notes.log", std::string(2000, '\0'));
    ChildProcess simulator = startSimulator({"--bus", m_bus, "--sensors", "1", "--period", "10", "--quiet"});
    Ccorvane_200App app;
    ASSERT_TRUE(app.InitInstance());
    const CSoftingCan* reader = app.can();
    // The refusal comes before the live reader is touched.
    EXPECT_FALSE(app.replay().openRecording("notes.log"));
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].text.rfind("Cannot open recording ", 0), 0u) << boxes()[0].text;
    EXPECT_NE(boxes()[0].text.find("notes.log"), std::string::npos) << boxes()[0].text;
    // The box must not carry a channel initialization's name, so the file is refused for its
    // contents.
    EXPECT_EQ(boxes()[0].text.find("INIL2_initialize_channel"), std::string::npos) << boxes()[0].text;
    EXPECT_EQ(app.can(), reader) << "the live source was stopped for a file that is no log";
    EXPECT_FALSE(app.replay().replayChosen());
    const auto stored = app.can()->counters().framesStored;
    // More than 20 further frames stored shows that the live channel still delivers.
    ASSERT_TRUE(waitUntil([&] { return app.can()->counters().framesStored > stored + 20; }));
    ASSERT_TRUE(stopSimulator(simulator));
}

TEST_F(ReplayInTheTool, ARecordingStartedLiveEndsAtOpenRecordingAndHoldsOnlyLiveFrames)
{
    writeFile("cycles.log", cycleLog());
    ChildProcess simulator = startSimulator({"--bus", m_bus, "--sensors", "2", "--period", "10", "--quiet"});
    Ccorvane_200App app;
    ASSERT_TRUE(app.InitInstance());
    openedMenuItem(*app.mainFrame(), ID_FILE_START_RECORDING).trigger();
    ASSERT_TRUE(app.recording().recording());
    const std::string path = app.recording().path();
    // At least 20 live frames are written before the source changes.
    ASSERT_TRUE(waitUntil([&] { return app.recording().recorder()->counters().written >= 20; }));

    ASSERT_TRUE(app.replay().openRecording("cycles.log"));
    // Opening a recording ends the running recording.
    EXPECT_FALSE(app.recording().recording()) << "one file, two sources";
    ASSERT_TRUE(waitUntil([&] { return app.replay().player()->status().delivered >= 10; }));
    ASSERT_TRUE(stopSimulator(simulator));
    const auto lines = framesOf(path);
    ASSERT_FALSE(lines.empty());
    for (const std::string& line : lines)
        EXPECT_EQ(line.rfind(m_bus + " ", 0), 0u) << line;
    bool logged = false;
    for (const std::string& message : logMessages())
        logged = logged || message.rfind("Recording ended (the source changed): ", 0) == 0;
    EXPECT_TRUE(logged);
}

TEST_F(ReplayInTheTool, TheOperatorsSensorSurvivesASourceSwitchAndARestartOfTheCanSide)
{
    writeFile("cycles.log", cycleLog());
    Ccorvane_200App app;
    ASSERT_TRUE(app.InitInstance());
    openCycles(app);
    // Sensor 2 is chosen only after it has been heard.
    ASSERT_TRUE(waitUntil([&] { return openedMenuItem(*app.mainFrame(), kSensorCommandIds[1]).isEnabled(); }));
    openedMenuItem(*app.mainFrame(), kSensorCommandIds[1]).trigger();

    // The same log again: sensor 1 is heard first, sensor 2 stays chosen.
    ASSERT_TRUE(app.replay().openRecording("cycles.log"));
    // Both sensors must be heard again from the reopened log.
    ASSERT_TRUE(waitUntil([&] { return SensorTable::instance().isPresent(1) && SensorTable::instance().isPresent(2); }));
    // Sampling traffic must leave sensor 2 chosen, even though sensor 1 was heard first.
    app.sampleTraffic();
    EXPECT_EQ(g_selectedSensor.load(), 2);

    // The Configuration Tool's turn: stop, restart, the selection afresh.
    app.stopAcquisition();
    // The test requires restartAcquisition to return 1.
    ASSERT_EQ(app.restartAcquisition(), 1);
    // After the reset and a new play, sampling must select sensor 2 again once it is present.
    app.resetSelection();
    app.replay().player()->play();
    ASSERT_TRUE(waitUntil([&] { return SensorTable::instance().isPresent(2); }));
    app.sampleTraffic();
    EXPECT_EQ(g_selectedSensor.load(), 2);
}

// Clicks the slider's groove where it shows `value` (milliseconds of log time).
void clickGrooveAt(QSlider& slider, int value)
{
    QStyleOptionSlider option;
    option.initFrom(&slider);
    option.orientation = slider.orientation();
    option.minimum = slider.minimum();
    option.maximum = slider.maximum();
    option.sliderPosition = slider.sliderPosition();
    option.sliderValue = slider.value();
    // The groove and handle rectangles come from the slider's style for its current geometry.
    const QRect groove = slider.style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, &slider);
    const QRect handle = slider.style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, &slider);
    // The handle's centre moves from half a handle into the groove across groove width minus
    // handle width. The click therefore lands where the centre would stand for `value`.
    const int x = groove.x() + handle.width() / 2 +
                  QStyle::sliderPositionFromValue(slider.minimum(), slider.maximum(), value,
                                                  groove.width() - handle.width());
    const QPoint at(x, groove.center().y());
    // A press and a release at the same point, sent straight to the slider, act as a click on the
    // groove.
    QMouseEvent press(QEvent::MouseButtonPress, at, slider.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&slider, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, slider.mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(&slider, &release);
}

TEST_F(ReplayInTheTool, AClickOnTheGrooveLandsWithinOneCycleOfItAndStepBackShowsTheCycleBefore)
{
    writeFile("cycles.log", cycleLog());
    Ccorvane_200App app;
    ASSERT_TRUE(app.InitInstance());
    app.mainFrame()->resize(900, app.mainFrame()->height());
    CChildView& view = *app.mainFrame()->view();
    openCycles(app);
    CReplayBar& bar = *app.replay().bar();
    ASSERT_TRUE(pauseAndDrain(app));
    // Lets pending events run, so the slider's geometry is current before the groove is measured.
    QCoreApplication::processEvents();

    clickGrooveAt(bar.positionSlider(), static_cast<int>((30 * kCyclePeriodUs + 10'000) / 1000));
    // Waits for cycle 29 or later, since the landing may be one cycle either side of 30.
    ASSERT_TRUE(waitUntil([&] { return wholeCycleShown(view.frameCopy(1)) >= 29 && drained(app); }));
    const int landed = wholeCycleShown(view.frameCopy(1));
    EXPECT_LE(std::abs(landed - 30), 1) << "a click on the groove landed on cycle " << landed;

    for (int back = 1; back <= 2; ++back) {
        // Each step back shows the cycle before: landed − 1, then landed − 2.
        bar.stepBackButton().click();
        ASSERT_TRUE(waitUntil([&] { return wholeCycleShown(view.frameCopy(1)) == landed - back && drained(app); }))
            << "step back " << back << " shows " << wholeCycleShown(view.frameCopy(1));
    }
    bar.stepButton().click();
    // Stepping forward from landed − 2 shows landed − 1.
    ASSERT_TRUE(waitUntil([&] { return wholeCycleShown(view.frameCopy(1)) == landed - 1 && drained(app); }));
}

TEST_F(ReplayInTheTool, AtTheEndPlayStartsAgainFromTheBeginningAndLoopPlaysOnWithoutEnd)
{
    writeFile("cycles.log", cycleLog());
    Ccorvane_200App app;
    ASSERT_TRUE(app.InitInstance());
    openCycles(app);
    CReplayBar& bar = *app.replay().bar();
    const auto player = app.replay().player();
    // openCycles leaves the replay playing, so at max speed the rest of the log plays through with
    // no click.
    bar.speedBox().setCurrentIndex(bar.speedBox().findText("max"));
    ASSERT_TRUE(waitUntil([&] { return player->status().ended && drained(app); }));
    app.replay().update();
    EXPECT_EQ(bar.playButton().text(), "Play") << "the end of the log shows Play";

    const std::uint64_t deliveredAtEnd = player->status().delivered;
    // 40 cycles of 5 frames: one pass of the log is 200 frames.
    const auto frames = static_cast<std::uint64_t>(kCycles * kFramesPerCycle);
    bar.playButton().click();
    // Play at the end must deliver at least another 200 frames, a whole second pass, and reach the
    // end again.
    ASSERT_TRUE(waitUntil([&] { return player->status().ended && player->status().delivered >= deliveredAtEnd + frames; }))
        << "Play at the end did not play the log again";

    // Loop switched on at the end plays on from the beginning, with no end.
    bar.loopBox().click();
    EXPECT_TRUE(player->status().loop);
    // With loop on, the count must pass the end count by 600 frames, three passes' worth, and the
    // player then reports no end.
    ASSERT_TRUE(waitUntil([&] { return player->status().delivered >= deliveredAtEnd + 3 * frames; }));
    EXPECT_FALSE(player->status().ended);
    app.replay().update();
    EXPECT_TRUE(bar.loopBox().isChecked());
}

TEST_F(ReplayInTheTool, AReplayChannelListedFirstIsSteeredByTheBarToo)
{
    writeFile("cycles.log", cycleLog());
    // Replaces the fixture's virtual channel with a replay channel of cycles.log on the same bus.
    useChannelConfig("replay " + m_bus + " cycles.log 0 0 1\n");
    Ccorvane_200App app;
    ASSERT_TRUE(app.InitInstance());
    const auto player = app.replay().player();
    ASSERT_TRUE(player) << "the channel's player was not kept";
    EXPECT_TRUE(app.replay().bar()->isVisible());
    // Live stays disabled because the replay is the channel list's own source.
    EXPECT_FALSE(openedMenuItem(*app.mainFrame(), ID_FILE_LIVE).isEnabled()) << "the channel list's own source";
    ASSERT_TRUE(waitUntil([&] { return SensorTable::instance().isPresent(1); }));
    app.replay().bar()->playButton().click();
    EXPECT_FALSE(player->status().playing);
    // (Frames it played before the pipe was open are lost by design: the acquisition's own count.)
    ASSERT_TRUE(waitUntil([&] { return app.acquisition().drained(); }));
    app.showSourceState();
    // While paused, the message names the replay's bus.
    EXPECT_EQ(app.mainFrame()->messageText().toStdString(), "Replay paused: " + m_bus);
}

} // namespace
