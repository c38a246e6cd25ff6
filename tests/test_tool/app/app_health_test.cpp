// The Test Tool in-process (offscreen) reading a simulator that misbehaves on a private virtual bus:
// View > "Sensor Health" names the duplicated ID and calls the others OK; View > "Object History"
// plots the selected sensor's slots; the radar view's View items act on the view.

#include "app_fixture.h"

#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QTableWidget>
#include <QTimer>

#include <chrono>

#include "test_tool/app/command_ids.h"
#include "test_tool/app/corvane_200_app.h"
#include "test_tool/app/main_frame.h"
#include "test_tool/app/view_commands.h"
#include "test_tool/views/child_view.h"
#include "test_tool/views/object_history_window.h"
#include "test_tool/views/sensor_health_window.h"

namespace {

constexpr int kVerdictColumn = 11;

using HealthEndToEnd = AppTest;

// Every sensor's verdict as the window shows it now.
std::vector<QString> verdicts(const SensorHealthWindow& window)
{
    std::vector<QString> texts;
    for (int row = 0; row < 9; ++row)
        texts.push_back(window.table().item(row, kVerdictColumn)->text());
    return texts;
}

TEST_F(HealthEndToEnd, DuplicatedIdIsNamedInItsRowAndTheOtherSensorsAreOk)
{
    const std::string bus = privateBusName("health");
    useChannelConfig("virtual " + bus + " " + bus + " 0 0 1\n");
    // A long period keeps a loaded machine's scheduling well inside a fifth of it.
    ChildProcess simulator = startSimulator({"--bus", bus, "--duplicate-id", "3", "--objects", "2", "--period", "100",
                                             "--seed", "7", "--quiet"});
    ASSERT_GT(simulator.pid(), 0);

    Ccorvane_200App app;
    ASSERT_TRUE(app.InitInstance());
    QTimer::singleShot(0, app.mainFrame(), [&] {
        CMainFrame& frame = *app.mainFrame();
        openedMenuItem(frame, ID_VIEW_SENSOR_HEALTH).trigger();
        const SensorHealthWindow* window = frame.viewCommands()->sensorHealthWindow();
        EXPECT_NE(window, nullptr);
        if (window != nullptr) {
            EXPECT_TRUE(window->isVisible());
            const auto start = std::chrono::steady_clock::now();
            std::vector<QString> expected(9, "OK");
            expected[2] = "two sensors on this ID?";
            const bool named = waitUntil([&] { return verdicts(*window) == expected; });
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            RecordProperty("seconds_until_named", std::to_string(seconds));
            EXPECT_TRUE(named) << "verdicts: " << [&] {
                std::string all;
                for (const QString& text : verdicts(*window))
                    all += "[" + text.toStdString() + "]";
                return all;
            }();
            // A second View command brings the same window up again.
            openedMenuItem(frame, ID_VIEW_SENSOR_HEALTH).trigger();
            EXPECT_EQ(frame.viewCommands()->sensorHealthWindow(), window);
        }
        app.mainFrame()->close();
    });
    EXPECT_EQ(app.Run(), 0);
    EXPECT_TRUE(stopSimulator(simulator));
}

TEST_F(HealthEndToEnd, ObjectHistoryPlotsTheSelectedSensorsSlotsAndViewItemsActOnTheView)
{
    const std::string bus = privateBusName("history");
    useChannelConfig("virtual " + bus + " " + bus + " 0 0 1\n");
    ChildProcess simulator = startSimulator({"--bus", bus, "--sensors", "4", "--objects", "3", "--period", "20",
                                             "--seed", "3", "--quiet"});
    ASSERT_GT(simulator.pid(), 0);

    Ccorvane_200App app;
    ASSERT_TRUE(app.InitInstance());
    QTimer::singleShot(0, app.mainFrame(), [&] {
        CMainFrame& frame = *app.mainFrame();
        CChildView& view = *frame.view();
        openedMenuItem(frame, ID_VIEW_OBJECT_HISTORY).trigger();
        const ObjectHistoryWindow* window = frame.viewCommands()->objectHistoryWindow();
        EXPECT_NE(window, nullptr);
        if (window != nullptr) {
            // Three slots plotted in each of the three plots; slot 3 and beyond stay empty.
            const bool plotted = waitUntil([&] {
                return window->plottedPoints(ObjectHistoryWindow::Range, 2) >= 10
                       && window->plottedPoints(ObjectHistoryWindow::Speed, 0) >= 10;
            });
            EXPECT_TRUE(plotted);
            EXPECT_EQ(window->plottedPoints(ObjectHistoryWindow::Angle, 3), 0);
            EXPECT_LE(window->paints(), 1 + ObjectHistoryWindow::kMaxRepaintsPerSecond * 60) << "paced";
            EXPECT_EQ(view.historySensor(), 4);
        }

        EXPECT_FALSE(openedMenuItem(frame, ID_VIEW_TRAILS).isChecked());
        openedMenuItem(frame, ID_VIEW_TRAILS).trigger();
        EXPECT_TRUE(view.trails());
        EXPECT_TRUE(openedMenuItem(frame, ID_VIEW_TRAILS).isChecked());
        openedMenuItem(frame, ID_VIEW_ZOOM_TO_FIT).trigger();
        EXPECT_NE(view.pixelsPerMetre(), 16.0);
        openedMenuItem(frame, ID_VIEW_DEFAULT_SCALE).trigger();
        EXPECT_EQ(view.pixelsPerMetre(), 16.0);

        // Closed, the window is gone and the view keeps no history for it.
        if (window != nullptr) {
            frame.viewCommands()->objectHistoryWindow()->close();
            openedMenuItem(frame, ID_VIEW_TRAILS).trigger();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // as the event loop would
            EXPECT_EQ(frame.viewCommands()->objectHistoryWindow(), nullptr);
            EXPECT_TRUE(view.objectHistory().empty());
        }
        app.mainFrame()->close();
    });
    EXPECT_EQ(app.Run(), 0);
    EXPECT_TRUE(stopSimulator(simulator));
}

} // namespace
