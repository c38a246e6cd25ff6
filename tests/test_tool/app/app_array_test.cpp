// The Test Tool in-process (offscreen) reading the simulator as a four-corner array on a private
// virtual bus: View > "Array" with the mounting check and Identify.

#include "app_fixture.h"

#include <QAction>
#include <QTimer>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "test_tool/app/array_commands.h"
#include "test_tool/app/command_ids.h"
#include "test_tool/app/corvane_200_app.h"
#include "test_tool/app/main_frame.h"
#include "test_tool/views/array_view.h"

namespace {

using sensor_array::SensorSolution;

class ArrayEndToEnd : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        std::ifstream corners(KELVANORE_FOUR_CORNERS);
        std::stringstream text;
        text << corners.rdbuf();
        writeFile("corners.conf", text.str());
        mountingPath = workingDirectory() + "/corners.conf";
        ::setenv(kArrayVariable, mountingPath.c_str(), 1);
    }
    void TearDown() override
    {
        ::unsetenv(kArrayVariable);
        AppTest::TearDown();
    }

    // Runs the Test Tool with the simulator given these extra options and the array view open;
    // `check` runs on the UI thread with the view once it is open.
    void runWithArray(const std::string& purpose, std::vector<std::string> simulatorOptions,
                      const std::function<void(ArrayView&)>& check)
    {
        const std::string bus = privateBusName(purpose);
        useChannelConfig("virtual " + bus + " " + bus + " 0 0 1\n");
        std::vector<std::string> arguments{"--bus", bus, "--array", mountingPath, "--seed", "7", "--period", "20", "--quiet"};
        arguments.insert(arguments.end(), simulatorOptions.begin(), simulatorOptions.end());
        ChildProcess simulator = startSimulator(arguments);
        ASSERT_GT(simulator.pid(), 0);

        Ccorvane_200App app;
        ASSERT_TRUE(app.InitInstance());
        QTimer::singleShot(0, app.mainFrame(), [&] {
            CMainFrame& frame = *app.mainFrame();
            openedMenuItem(frame, ID_VIEW_ARRAY).trigger();
            ArrayView* view = frame.arrayCommands()->arrayView();
            EXPECT_NE(view, nullptr);
            if (view != nullptr) {
                EXPECT_TRUE(view->isVisible());
                EXPECT_EQ(view->mounting().source, mountingPath);
                check(*view);
            }
            frame.close();
        });
        EXPECT_EQ(app.Run(), 0);
        EXPECT_TRUE(stopSimulator(simulator));
    }

    std::string mountingPath;
};

// Enough pairs on every overlap for a figure: a few seconds of traffic.
bool everySensorEstimated(const ArrayView& view, int pairs)
{
    for (int sid = 2; sid <= 4; ++sid) {
        const SensorSolution& s = view.solution().sensors[sid - 1];
        if (s.status != SensorSolution::Status::Estimated || s.pairs < pairs)
            return false;
    }
    return true;
}

std::string allChecks(const ArrayView& view)
{
    std::string text;
    for (const QString& line : view.checkTexts())
        text += line.toStdString() + "\n";
    return text;
}

} // namespace

TEST_F(ArrayEndToEnd, ATurnedSensorIsFoundAndNoOtherIsFlagged)
{
    runWithArray("array-turned", {"--mount-error", "3:5"}, [&](ArrayView& view) {
        ASSERT_TRUE(waitUntil([&] { return everySensorEstimated(view, 300); })) << allChecks(view);
        view.solveNow();
        const auto& sensors = view.solution().sensors;
        EXPECT_NEAR(sensors[2].error.yawDeg, 5, 0.5) << allChecks(view);
        EXPECT_TRUE(view.mountCheck().flagged(sensors[2])) << allChecks(view);
        EXPECT_FALSE(view.mountCheck().flagged(sensors[1])) << allChecks(view);
        EXPECT_FALSE(view.mountCheck().flagged(sensors[3])) << allChecks(view);
        EXPECT_EQ(sensors[0].status, SensorSolution::Status::Reference);
    });
}

// As planned, none is flagged; meanwhile sensor 2 is waved at, and Identify names it and no other.
TEST_F(ArrayEndToEnd, AsPlannedNoneIsFlaggedAndIdentifyFindsTheWavedSensorOnly)
{
    runWithArray("array-wave", {"--wave", "2"}, [&](ArrayView& view) {
        view.setIdentify(true);
        std::bitset<9> ever;
        ASSERT_TRUE(waitUntil([&] {
            ever |= view.identified();
            return everySensorEstimated(view, 300) && ever.test(1);
        })) << allChecks(view);
        view.solveNow();
        for (int sid = 1; sid <= 4; ++sid)
            EXPECT_FALSE(view.mountCheck().flagged(view.solution().sensors[sid - 1])) << allChecks(view);
        EXPECT_EQ(ever, std::bitset<9>("000000010"));
        const auto log = logMessages();
        EXPECT_NE(std::find(log.begin(), log.end(), "Identify: SID 2 (front-right)"), log.end());
        for (const std::string& line : log)
            EXPECT_TRUE(line.rfind("Identify: ", 0) != 0 || line == "Identify: SID 2 (front-right)") << line;
    });
}
