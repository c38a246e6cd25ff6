// Tools > "Change Sensor ID…" on the real window (offscreen) against simulator processes on a
// private virtual bus: each way a change can end, what the window refuses to send, and the frame it
// sends next to the Configuration Tool's, both captured by kelvanore-dump.

#include "app_fixture.h"

#include <QCheckBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>

#include <unistd.h>

#include "test_tool/app/command_ids.h"
#include "test_tool/app/corvane_200_app.h"
#include "test_tool/app/main_frame.h"
#include "test_tool/app/sid_change_dialog.h"

namespace {

// The window, opened from the menu.
SidChangeDialog* openSidChange(Ccorvane_200App& app)
{
    openedMenuItem(*app.mainFrame(), ID_TOOLS_CHANGE_SENSOR_ID).trigger();
    return app.sidChange().dialog();
}

// The row of `sid` in the window's sensor list; -1 when it is not listed.
int rowOf(SidChangeDialog& dialog, int sid)
{
    for (int row = 0; row < dialog.sensors().rowCount(); ++row) {
        if (dialog.sensors().item(row, 0)->text().toInt() == sid)
            return row;
    }
    return -1;
}

class SidChangeTest : public AppTest {
protected:
    // Waits until `sid` is listed as heard with `verdict`, then chooses it.
    static bool chooseSensor(SidChangeDialog& dialog, int sid, const QString& verdict = "OK")
    {
        const bool listed = waitUntil([&] {
            const int row = rowOf(dialog, sid);
            return row >= 0 && dialog.sensors().item(row, 3)->text() == verdict;
        });
        if (listed)
            dialog.sensors().selectRow(rowOf(dialog, sid));
        return listed && dialog.chosenSid() == sid;
    }

    static bool waitForEnd(SidChangeDialog& dialog)
    {
        return waitUntil([&] { return dialog.change() != nullptr && dialog.change()->finished(); });
    }
};

struct ChangeCase {
    const char* name;
    std::vector<std::string> simulator; // beyond bus, sensor 1, period, objects
    int limitSeconds;
    SidChange::Step expected;
    const char* result; // in the window's result line and the log
};

void PrintTo(const ChangeCase& c, std::ostream* os)
{
    *os << c.name;
}

class SidChangeWindow : public SidChangeTest, public testing::WithParamInterface<ChangeCase> {};

TEST_P(SidChangeWindow, SendsOnceAndEndsAsTheSensorBehaves)
{
    const ChangeCase& c = GetParam();
    const std::string bus = privateBusName("sid");
    useChannelConfig("virtual " + bus + " " + bus + " 0 0 1\n");
    std::vector<std::string> arguments = {"--bus", bus, "--sensors", "1", "--period", "50", "--objects", "1", "--quiet"};
    arguments.insert(arguments.end(), c.simulator.begin(), c.simulator.end());
    ChildProcess simulator = startSimulator(arguments);

    Ccorvane_200App app;
    ASSERT_TRUE(app.InitInstance());
    QTimer::singleShot(0, app.mainFrame(), [&] {
        SidChangeDialog* dialog = openSidChange(app);
        ASSERT_NE(dialog, nullptr);
        // With one sensor on the bus it is chosen without asking.
        ASSERT_TRUE(waitUntil([&] { return dialog->chosenSid() == 1; }));
        dialog->newSid().setValue(5);
        dialog->limitSeconds().setValue(c.limitSeconds);
        ASSERT_TRUE(dialog->sendButton().isEnabled()) << dialog->refusalText().toStdString();
        dialog->sendButton().click();
        EXPECT_FALSE(dialog->sendButton().isEnabled()) << "a second send before the first has ended";
        ASSERT_TRUE(waitForEnd(*dialog));
        EXPECT_EQ(dialog->change()->step(), c.expected) << dialog->resultLine().toStdString();
        EXPECT_NE(dialog->resultLine().toStdString().find(c.result), std::string::npos)
            << dialog->resultLine().toStdString();
        app.mainFrame()->close();
    });
    EXPECT_EQ(app.Run(), 0);
    EXPECT_TRUE(stopSimulator(simulator));

    const std::vector<std::string> log = logMessages();
    const std::string head = "SID change: sensor 0x310 → SID 5: ";
    std::vector<std::string> steps = {"[Info] " + head + "boot-code command sent on 0x150: 05 00 00 00 00 00 00 FF"};
    if (c.expected == SidChange::Step::Done || std::string(c.name) == "NeverReset")
        steps.push_back("[Info] " + head + "Handshake OK; waiting for the sensor's reset");
    const bool ok = c.expected == SidChange::Step::Done;
    const auto result = std::find_if(log.begin(), log.end(), [&](const std::string& line) {
        return line.starts_with((ok ? "[Info] " : "[Error] ") + head + (ok ? "OK: " : "FAILED: "));
    });
    ASSERT_NE(result, log.end()) << "no result line in the log";
    EXPECT_NE(result->find(c.result), std::string::npos) << *result;
    steps.push_back(*result);
    EXPECT_TRUE(appearInOrder(log, steps));
}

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

        ASSERT_TRUE(chooseSensor(*dialog, 1, "two sensors on this ID?"));
        dialog->newSid().setValue(6);
        EXPECT_FALSE(dialog->sendButton().isEnabled());
        EXPECT_EQ(dialog->refusalText(), "Two sensors send on 0x310 (Sensor Health: \"two sensors on this ID?\"): both "
                                         "would take the command. Disconnect one of them first.");

        ASSERT_TRUE(chooseSensor(*dialog, 4));
        dialog->newSid().setValue(1);
        EXPECT_FALSE(dialog->sendButton().isEnabled());
        EXPECT_TRUE(dialog->refusalText().startsWith("SID 1 is in use by a sensor heard ")) << dialog->refusalText().toStdString();
        EXPECT_TRUE(dialog->refusalText().endsWith(" ms ago"));
        EXPECT_EQ(dialog->targetRemoved().text(), "the sensor on SID 1 will be removed");
        // The engineer says that sensor goes: now it may be sent.
        dialog->targetRemoved().setChecked(true);
        EXPECT_TRUE(dialog->sendButton().isEnabled()) << dialog->refusalText().toStdString();
        EXPECT_TRUE(dialog->refusalText().isEmpty());
        dialog->cancelButton().click();
        EXPECT_EQ(dialog->change(), nullptr) << "nothing was sent";
        app.mainFrame()->close();
    });
    EXPECT_EQ(app.Run(), 0);
    EXPECT_TRUE(stopSimulator(simulator));
}

} // namespace
