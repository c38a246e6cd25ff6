// Tools > "Change Sensor ID…" on the real window (offscreen) against simulator processes on a
// private virtual bus: each way a change can end, what the window refuses to send, and the frame it
// sends next to the Configuration Tool's, both captured by kelvanore-dump.

#include "app_fixture.h"

#include <QCheckBox>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <unistd.h>

#include "canl2/bus_node.h"
#include "test_tool/app/command_ids.h"
#include "test_tool/app/corvane_200_app.h"
#include "test_tool/app/recording_control.h"
#include "test_tool/app/commissioning_dialog.h"
#include "test_tool/app/main_frame.h"
#include "test_tool/app/sid_change_dialog.h"

namespace {

// The window, opened from the menu.
SidChangeDialog* openSidChange(Ccorvane_200App& app)
{
    // Triggering the menu item is what brings the window up; the helper then hands back the dialog
    // that the app's sidChange part holds, and each caller asserts it is not null before using it.
    openedMenuItem(*app.mainFrame(), ID_TOOLS_CHANGE_SENSOR_ID).trigger();
    return app.sidChange().dialog();
}

// The row of `sid` in the window's sensor list; -1 when it is not listed.
int rowOf(SidChangeDialog& dialog, int sid)
{
    // Rows are scanned top to bottom and the first row whose column 0 parses to `sid` wins; text
    // that is not a number parses as 0 under QString::toInt.
    for (int row = 0; row < dialog.sensors().rowCount(); ++row) {
        if (dialog.sensors().item(row, 0)->text().toInt() == sid)
            return row;
    }
    return -1;
}

// Shared fixture for every suite in this file, which reuse it under other names through the
// `using` aliases below.
class SidChangeTest : public AppTest {
protected:
    // With KELVANORE_SCREENSHOTS set to a folder, the window as it is now goes there as NAME.png
    // (the README's pictures are made so).
    static void screenshot(QWidget& window, const std::string& name)
    {
        // When the variable is unset nothing is saved and nothing is checked; when it is set, a
        // folder that cannot be written makes the EXPECT fail.
        if (const char* folder = std::getenv("KELVANORE_SCREENSHOTS")) {
            EXPECT_TRUE(window.grab().save(QString::fromStdString(std::string(folder) + "/" + name + ".png"), "PNG"));
        }
    }

    // Waits until `sid` is listed as heard with `verdict`, then chooses it.
    static bool chooseSensor(SidChangeDialog& dialog, int sid, const QString& verdict = "OK")
    {
        // Column 3 holds the verdict text. It must match exactly, so the duplicate-ID case passes
        // its own verdict instead of the default "OK".
        const bool listed = waitUntil([&] {
            const int row = rowOf(dialog, sid);
            return row >= 0 && dialog.sensors().item(row, 3)->text() == verdict;
        });
        if (listed)
            dialog.sensors().selectRow(rowOf(dialog, sid));
        // Listing alone is not enough: selecting the row must also make the dialog take this SID
        // as its choice.
        return listed && dialog.chosenSid() == sid;
    }

    static bool waitForEnd(SidChangeDialog& dialog)
    {
        // change() stays null until something is sent, so both checks are needed before reading
        // finished().
        return waitUntil([&] { return dialog.change() != nullptr && dialog.change()->finished(); });
    }
};

// One row of the parameterised window test: the simulator's behaviour, the time limit, and the end
// the change must reach.
struct ChangeCase {
    const char* name;
    // Appended after the fixed arguments in the test, so a case can only add switches, not replace
    // the base ones.
    std::vector<std::string> simulator; // beyond bus, sensor 1, period, objects
    // Put into the dialog's limit box; NeverReset uses 1, which is why its expected result reads
    // "after 1.0 s".
    int limitSeconds;
    SidChange::Step expected;
    // Searched for as a substring, both in the window's result line and in the matching log line.
    const char* result; // in the window's result line and the log
};

// Lets gtest print a failing case by its name rather than as raw bytes.
void PrintTo(const ChangeCase& c, std::ostream* os)
{
    *os << c.name;
}

class SidChangeWindow : public SidChangeTest, public testing::WithParamInterface<ChangeCase> {};

TEST_P(SidChangeWindow, SendsOnceAndEndsAsTheSensorBehaves)
{
    const ChangeCase& c = GetParam();
    const std::string bus = privateBusName("sid");
    // The channel and the bus share the private name, so only this test's simulator is heard.
    useChannelConfig("virtual " + bus + " " + bus + " 0 0 1\n");
    std::vector<std::string> arguments = {"--bus", bus, "--sensors", "1", "--period", "50", "--objects", "1", "--quiet"};
    arguments.insert(arguments.end(), c.simulator.begin(), c.simulator.end());
    ChildProcess simulator = startSimulator(arguments);

    Ccorvane_200App app;
    ASSERT_TRUE(app.InitInstance());
    // The steps run from inside the event loop that app.Run() starts; closing the main frame at
    // the end is what makes Run return.
    QTimer::singleShot(0, app.mainFrame(), [&] {
        SidChangeDialog* dialog = openSidChange(app);
        ASSERT_NE(dialog, nullptr);
        // With one sensor on the bus it is chosen without asking.
        ASSERT_TRUE(waitUntil([&] { return dialog->chosenSid() == 1; }));
        dialog->newSid().setValue(5);
        dialog->limitSeconds().setValue(c.limitSeconds);
        // On failure the refusal text explains why the button was disabled.
        ASSERT_TRUE(dialog->sendButton().isEnabled()) << dialog->refusalText().toStdString();
        dialog->sendButton().click();
        // Checked right after the click: the button must already be off, so a second click cannot
        // send a second command.
        EXPECT_FALSE(dialog->sendButton().isEnabled()) << "a second send before the first has ended";
        ASSERT_TRUE(waitForEnd(*dialog));
        // The result line is printed on failure to show how the change actually ended.
        EXPECT_EQ(dialog->change()->step(), c.expected) << dialog->resultLine().toStdString();
        EXPECT_NE(dialog->resultLine().toStdString().find(c.result), std::string::npos)
            << dialog->resultLine().toStdString();
        // Only a successful change moves the sensor, so only then is the new SID waited for and
        // the picture taken.
        if (c.expected == SidChange::Step::Done) {
            // The window follows the sensor to its new SID.
            EXPECT_TRUE(waitUntil([&] { return dialog->chosenSid() == 5; }));
            screenshot(*dialog, "sid-change");
        }
        app.mainFrame()->close();
    });
    EXPECT_EQ(app.Run(), 0);
    // The simulator is stopped only after Run has returned, so it keeps sending for as long as the
    // window listens.
    EXPECT_TRUE(stopSimulator(simulator));

    const std::vector<std::string> log = logMessages();
    const std::string head = "SID change: sensor 0x310 → SID 5: ";
    // The sent line is expected in every case. With new SID 5 the logged bytes start with 05, just
    // as SIDs 2, 3 and 1 give 02, 03 and 01 in the commissioning test.
    std::vector<std::string> steps = {"[Info] " + head + "boot-code command sent on 0x150: 05 00 00 00 00 00 00 FF"};
    // Only Succeeds and NeverReset get a good handshake. NoAnswer and BadChecksum fail before it,
    // so for them the steps are just the sent line and the FAILED line.
    if (c.expected == SidChange::Step::Done || std::string(c.name) == "NeverReset")
        steps.push_back("[Info] " + head + "Handshake OK; waiting for the sensor's reset");
    const bool ok = c.expected == SidChange::Step::Done;
    // The result line is found by its prefix: "[Info] … OK: " for Done and "[Error] … FAILED: "
    // otherwise. Its text is then checked for the case's result.
    const auto result = std::find_if(log.begin(), log.end(), [&](const std::string& line) {
        return line.starts_with((ok ? "[Info] " : "[Error] ") + head + (ok ? "OK: " : "FAILED: "));
    });
    ASSERT_NE(result, log.end()) << "no result line in the log";
    EXPECT_NE(result->find(c.result), std::string::npos) << *result;
    steps.push_back(*result);
    EXPECT_TRUE(appearsInOrder(log, steps));
}

// The lambda names each generated test after its case, e.g.
// SidChangeWindow.SendsOnceAndEndsAsTheSensorBehaves/Succeeds.
INSTANTIATE_TEST_SUITE_P(
    Cases, SidChangeWindow,
    testing::Values(
        ChangeCase{"Succeeds", {"--sid-after-reset", "--reset-after", "200"}, 60, SidChange::Step::Done,
                   "OK: Handshake OK, on 0x350 after "},
        ChangeCase{"NoAnswer", {"--no-answer"}, 60, SidChange::Step::Failed, "FAILED: no answer within 1 s"},
        ChangeCase{"BadChecksum", {"--bad-handshake", "checksum"}, 60, SidChange::Step::Failed, "FAILED: bad checksum"},
        ChangeCase{"NeverReset", {"--sid-after-reset"}, 1, SidChange::Step::Failed,
                   "FAILED: still on the old block 0x310 after 1.0 s: the sensor was not reset, or did not take the "
                   "new SID"}),
    [](const testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

using SidChangeRefusals = SidChangeTest;

TEST_F(SidChangeRefusals, ASidInUseAndABlockWithTwoSendersAreRefusedWithTheReason)
{
    const std::string bus = privateBusName("sidrefuse");
    useChannelConfig("virtual " + bus + " " + bus + " 0 0 1\n");
    // Sensor 1 twice, sensor 4 once; a long period keeps a loaded machine inside the verdicts' limits.
    ChildProcess simulator = startSimulator({"--bus", bus, "--sensors", "1,4", "--duplicate-id", "1", "--period", "100",
                                             "--objects", "1", "--quiet"});

    Ccorvane_200App app;
    ASSERT_TRUE(app.InitInstance());
    QTimer::singleShot(0, app.mainFrame(), [&] {
        SidChangeDialog* dialog = openSidChange(app);
        ASSERT_NE(dialog, nullptr);

        // Sensor 1 is simulated twice, so its block has two senders and is listed with the
        // duplicate verdict rather than "OK".
        ASSERT_TRUE(chooseSensor(*dialog, 1, "two sensors on this ID?"));
        dialog->newSid().setValue(6);
        EXPECT_FALSE(dialog->sendButton().isEnabled());
        EXPECT_EQ(dialog->refusalText(), "Two sensors send on 0x310 (Sensor Health: \"two sensors on this ID?\"): both "
                                         "would take the command. Disconnect one of them first.");

        // Sensor 4 is healthy. Asking for SID 1 then collides with the live sensor 1, which is
        // refused on different grounds.
        ASSERT_TRUE(chooseSensor(*dialog, 4));
        dialog->newSid().setValue(1);
        EXPECT_FALSE(dialog->sendButton().isEnabled());
        EXPECT_TRUE(dialog->refusalText().startsWith("SID 1 is in use by a sensor heard ")) << dialog->refusalText().toStdString();
        EXPECT_TRUE(dialog->refusalText().endsWith(" ms ago"));
        // The checkbox names the SID it is about, so its text follows the chosen new SID.
        EXPECT_EQ(dialog->targetRemoved().text(), "the sensor on SID 1 will be removed");
        // The engineer says that sensor goes: now it may be sent.
        dialog->targetRemoved().setChecked(true);
        EXPECT_TRUE(dialog->sendButton().isEnabled()) << dialog->refusalText().toStdString();
        EXPECT_TRUE(dialog->refusalText().isEmpty());
        // That word was about SID 1's sensor only.
        dialog->newSid().setValue(3);
        dialog->newSid().setValue(1);
        EXPECT_FALSE(dialog->targetRemoved().isChecked());
        EXPECT_FALSE(dialog->sendButton().isEnabled());
        // Cancelling before any send leaves no change object behind.
        dialog->cancelButton().click();
        EXPECT_EQ(dialog->change(), nullptr) << "nothing was sent";
        app.mainFrame()->close();
    });
    EXPECT_EQ(app.Run(), 0);
    EXPECT_TRUE(stopSimulator(simulator));
}

TEST_F(SidChangeRefusals, NothingIsSentDuringAReplayAndTheWindowSaysSo)
{
    useChannelConfig("virtual " + privateBusName("sidreplay") + " " + privateBusName("sidreplay") + " 0 0 1\n");
    std::string lines;
    // Twenty frames on block 0x310, time stamps 0.05 s apart: cycle 1 gives 1/20.0 = 0.05, written
    // by std::to_string as "0.050000".
    for (int cycle = 0; cycle < 20; ++cycle)
        lines += "(" + std::to_string(cycle / 20.0) + ") can0 310#28000000000000FF\n";
    writeFile("one-sensor.log", lines);
    Ccorvane_200App app;
    ASSERT_TRUE(app.InitInstance());
    // The recording is opened before the window, so the app is already replaying when the dialog
    // first checks.
    ASSERT_TRUE(app.replay().openRecording(workingDirectory() + "/one-sensor.log"));
    QTimer::singleShot(0, app.mainFrame(), [&] {
        SidChangeDialog* dialog = openSidChange(app);
        ASSERT_NE(dialog, nullptr);
        dialog->newSid().setValue(5);
        // poll() makes the dialog check its refusals now rather than on its own timer, so the
        // check below sees a current state.
        dialog->poll();
        EXPECT_FALSE(dialog->sendButton().isEnabled());
        EXPECT_EQ(dialog->refusalText(),
                  "Nothing can be sent during a replay: a recorded log has no bus. Choose File > Live first.");
        app.mainFrame()->close();
    });
    EXPECT_EQ(app.Run(), 0);
}

using Commissioning = SidChangeTest;

TEST_F(Commissioning, ThreeFreshSensorsOneAfterAnotherGetThePlannedSidsAndTheArrayIsRecorded)
{
    const std::string bus = privateBusName("commission");
    useChannelConfig("virtual " + bus + " " + bus + " 0 0 1\n");
    // A fresh sensor: on the factory SID 1, taking its new SID at a reset it does by itself.
    const auto connectSensor = [&](int seed) {
        ChildOptions options;
        // What each sensor did, for a failure to show.
        options.output = ChildStream::file(workingDirectory() + "/sensor-" + std::to_string(seed) + ".out");
        return std::make_unique<ChildProcess>(
            std::vector<std::string>{KELVANORE_RADAR_SIM_PATH, "--bus", bus, "--sensors", "1", "--factory-sid", "1",
                                     "--reset-after", "200", "--period", "50", "--objects", "2", "--seed",
                                     std::to_string(seed)},
            options);
    };
    std::vector<std::unique_ptr<ChildProcess>> sensors;

    Ccorvane_200App app;
    ASSERT_TRUE(app.InitInstance());
    QTimer::singleShot(0, app.mainFrame(), [&] {
        openedMenuItem(*app.mainFrame(), ID_TOOLS_COMMISSION_ARRAY).trigger();
        CommissioningDialog* wizard = app.sidChange().commissioning();
        ASSERT_NE(wizard, nullptr);
        // Three positions map to SIDs 1, 2 and 3. The first status line says the first sensor goes
        // to SID 2, because the one that keeps factory SID 1 must come last.
        wizard->plan().setText("left=1, middle=2, right=3");
        wizard->checkSeconds().setValue(2);
        wizard->startButton().click();
        ASSERT_EQ(wizard->stage(), CommissioningDialog::Stage::WaitingForSensor);
        // The sensor that keeps the factory SID comes last: every other one arrives on its block.
        EXPECT_TRUE(wizard->statusText().startsWith("Connect the next fresh sensor, for SID 2 (middle) (1 of 3)"))
            << wizard->statusText().toStdString();
        // For each n the wizard must wait with n sensors done before the next one is connected;
        // otherwise two fresh sensors would both sit on SID 1 at once. Seeds 11, 12 and 13 are
        // used in turn.
        for (std::size_t n = 0; n < 3; ++n) {
            ASSERT_TRUE(waitUntil([&] {
                return wizard->stage() == CommissioningDialog::Stage::WaitingForSensor && wizard->doneCount() == n;
            })) << wizard->statusText().toStdString();
            sensors.push_back(connectSensor(11 + static_cast<int>(n)));
            // Failed ends the wait early, so a refused sensor shows up at once instead of after
            // the whole wait.
            ASSERT_TRUE(waitUntil([&] {
                return wizard->doneCount() == n + 1 || wizard->stage() == CommissioningDialog::Stage::Failed;
            })) << wizard->statusText().toStdString();
            // On failure the message carries that sensor's own output, read by a lambda that runs
            // on the spot.
            ASSERT_EQ(wizard->doneCount(), n + 1) << wizard->resultLine().toStdString() << "\nsensor said:\n" << [&] {
                std::ifstream out(workingDirectory() + "/sensor-" + std::to_string(11 + n) + ".out");
                return std::string((std::istreambuf_iterator<char>(out)), {});
            }();
        }
        ASSERT_TRUE(waitUntil([&] {
            return wizard->stage() == CommissioningDialog::Stage::Finished ||
                wizard->stage() == CommissioningDialog::Stage::Failed;
        }));
        ASSERT_EQ(wizard->stage(), CommissioningDialog::Stage::Finished) << wizard->resultLine().toStdString();

        std::ifstream csvFile(wizard->csvPath());
        const std::string csv((std::istreambuf_iterator<char>(csvFile)), {});
        std::vector<std::string> lines;
        // Splits on '\n'; text after the last newline is dropped, so the count below means a
        // header plus exactly three rows.
        for (std::size_t start = 0, end; (end = csv.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(csv.substr(start, end - start));
        ASSERT_EQ(lines.size(), 4u) << csv;
        EXPECT_EQ(lines[0], "SID,Block,Position,Handshake,Time,Cycles/s,Jitter (ms),Objects/cycle,Verdict");
        const char* const starts[] = {"1,0x310,left,Handshake OK,", "2,0x320,middle,Handshake OK,",
                                      "3,0x330,right,Handshake OK,"};
        for (int i = 0; i < 3; ++i) {
            // Rows follow the plan's SID order and blocks 0x310, 0x320, 0x330. Each must end with
            // the fields "2.00" and "OK".
            EXPECT_TRUE(lines[static_cast<std::size_t>(i) + 1].starts_with(starts[i])) << lines[static_cast<std::size_t>(i) + 1];
            EXPECT_TRUE(lines[static_cast<std::size_t>(i) + 1].ends_with(",2.00,OK")) << lines[static_cast<std::size_t>(i) + 1];
        }
        // The CSV goes to the recordings folder, and the PNG next to it must load as an image.
        EXPECT_EQ(std::filesystem::path(wizard->csvPath()).parent_path(), std::filesystem::path(recordingsFolder()));
        EXPECT_FALSE(QImage(QString::fromStdString(wizard->pngPath())).isNull());
        screenshot(*wizard, "commission-array");
        app.mainFrame()->close();
    });
    EXPECT_EQ(app.Run(), 0);
    for (const auto& sensor : sensors)
        EXPECT_TRUE(stopSimulator(*sensor));
    // The commands go out in the order SID 2, 3, 1, and each one goes to block 0x310 because every
    // fresh sensor arrives on factory SID 1.
    EXPECT_TRUE(appearsInOrder(logMessages(), {"[Info] SID change: sensor 0x310 → SID 2: boot-code command sent on 0x150: 02 00 00 00 00 00 00 FF",
                                              "[Info] SID change: sensor 0x310 → SID 3: boot-code command sent on 0x150: 03 00 00 00 00 00 00 FF",
                                              "[Info] SID change: sensor 0x310 → SID 1: boot-code command sent on 0x150: 01 00 00 00 00 00 00 FF"}));
}

#ifdef KELVANORE_DUMP_PATH
// The frames of `id` in a kelvanore-dump output, each as "ID#DATA" (the candump line without its
// time and interface).
std::vector<std::string> dumpedFrames(const std::string& output, const std::string& id)
{
    std::vector<std::string> frames;
    std::size_t start = 0;
    // A line's frame is the text after its last space. The id must be followed directly by '#', so
    // "15" does not match "152#…".
    for (std::size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = output.substr(start, end - start);
        const std::size_t frame = line.rfind(' ');
        if (frame != std::string::npos && line.compare(frame + 1, id.size() + 1, id + "#") == 0)
            frames.push_back(line.substr(frame + 1));
    }
    return frames;
}

using SidChangeOnTheBus = SidChangeTest;

TEST_F(SidChangeOnTheBus, TheWindowSendsTheBytesTheConfigurationToolSends)
{
    // The process id keeps the bus and channel names apart from other test processes running at
    // the same time.
    const std::string unique = std::to_string(::getpid());
    const std::string bus = "sidbytes-" + unique;
    // The Test Tool and the Configuration Tool take the first channel; kelvanore-dump holds the second.
    useChannelConfig("virtual sidbytes-tool-" + unique + " " + bus + " 0 0 1\nvirtual sidbytes-dump-" + unique + " " +
                     bus + " 0 0 2 fifo=65536\n");
    ChildOptions dumpOptions;
    dumpOptions.input = ChildStream::null();
    dumpOptions.output = ChildStream::pipe();
    dumpOptions.error = ChildStream::file(workingDirectory() + "/dump.err");
    // The dump takes the second channel, leaving the first one for the Configuration Tool and the
    // Test Tool.
    ChildProcess dump({KELVANORE_DUMP_PATH, "sidbytes-dump-" + unique}, dumpOptions);
    // Listening (and its channel held) before anything is sent: markers until one is printed.
    std::string error;
    // The marker node joins the bus directly, without any channel config, only to prove that the
    // dump is printing.
    const auto marker = canl2::BusNode::openVirtual(bus, error);
    ASSERT_TRUE(marker) << error;
    canl2::Frame markerFrame;
    markerFrame.id = 0x7FE; // nobody else's
    bool listening = false;
    // At most kHangGuardMs/100 markers are sent, one per 100 ms wait, until a " 7FE#" line shows
    // up.
    for (int attempt = 0; attempt < kHangGuardMs / 100 && !listening; ++attempt) {
        ASSERT_EQ(marker->send(markerFrame), canl2::NodeStatus::Ok) << marker->errorText();
        // Each wait only paces the markers.
        listening = dump.readUntil([&](const std::string& out) { return out.find(" 7FE#") != std::string::npos; }, 100);
    }
    ASSERT_TRUE(listening) << "kelvanore-dump printed no marker";

    // The Configuration Tool: 's', '3', 'c', '5' (after the return its single channel asks for).
    ChildOptions toolOptions;
    toolOptions.input = ChildStream::pipe();
    toolOptions.output = ChildStream::pipe();
    toolOptions.error = ChildStream::sameAsOutput();
    // stderr is merged into stdout so a failure message shows everything the tool printed.
    ChildProcess tool({KELVANORE_CONFIG_TOOL_PATH}, toolOptions);
    // The leading newline answers the channel question; the keys that follow are the sequence
    // described in the comment above.
    tool.write("\ns3c5");
    ASSERT_TRUE(tool.readUntil([](const std::string& out) { return out.find(" Please reset the radar.") != std::string::npos; }))
        << tool.output();
    // The tool is quit only after its reset prompt shows, so its frame has already gone out.
    tool.write("q");
    ASSERT_EQ(tool.wait(), 0) << tool.output();
    // Exactly one frame on 152 before the window sends makes the later count of 2 mean one frame
    // from each tool.
    ASSERT_TRUE(dump.readUntil([](const std::string& out) { return dumpedFrames(out, "152").size() == 1; }));

    // The window: sensor 3 to SID 5 on the Test Tool's channel.
    ChildProcess simulator = startSimulator({"--bus", bus, "--sensors", "3", "--period", "50", "--objects", "1", "--quiet"});
    Ccorvane_200App app;
    ASSERT_TRUE(app.InitInstance());
    QTimer::singleShot(0, app.mainFrame(), [&] {
        SidChangeDialog* dialog = openSidChange(app);
        ASSERT_NE(dialog, nullptr);
        // Unlike the single-sensor window test, the sensor is chosen explicitly here, waiting
        // until it is heard as "OK".
        ASSERT_TRUE(chooseSensor(*dialog, 3));
        dialog->newSid().setValue(5);
        dialog->sendButton().click();
        ASSERT_TRUE(waitForEnd(*dialog));
        EXPECT_EQ(dialog->change()->step(), SidChange::Step::Done) << dialog->resultLine().toStdString();
        app.mainFrame()->close();
    });
    EXPECT_EQ(app.Run(), 0);
    EXPECT_TRUE(stopSimulator(simulator));

    // The dump is read until the window's frame arrives too; it is stopped only after that.
    ASSERT_TRUE(dump.readUntil([](const std::string& out) { return dumpedFrames(out, "152").size() >= 2; }));
    EXPECT_EQ(dump.terminate(), 0);
    const std::vector<std::string> sent = dumpedFrames(dump.output(), "152");
    // Any extra frame on 152 fails the test here, with the whole dump output shown.
    ASSERT_EQ(sent.size(), 2u) << dump.output();
    EXPECT_EQ(sent[0], "152#05000000000000FF");
    // Compared with the first frame rather than a fixed string, so both tools must send exactly
    // the same bytes.
    EXPECT_EQ(sent[1], sent[0]) << "the window's frame differs from the Configuration Tool's";
}
#endif

} // namespace
