// The whole Test Tool in-process (offscreen) against the sensor simulator on a private virtual bus:
// what the simulator sends must show in the menu, the radar view and both tables, and the menu's
// commands and the close must act on the running program.

#include "app_fixture.h"

#include <QImage>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

#include <fstream>
#include <map>

#include "test_tool/app/command_ids.h"
#include "test_tool/app/corvane_200_app.h"
#include "test_tool/app/main_frame.h"
#include "test_tool/can/can_data.h"
#include "radar/decoder.h"
#include "radar/target_store.h"
#include "test_tool/views/child_view.h"
#include "test_tool/views/radar_plot.h"
#include "test_tool/views/report_list.h"
#include "test_tool/views/sum_list.h"
#include "test_tool/views/target_list.h"
#include "canlog/candump_line.h"
#include "tools/common/log_record.h"

namespace {

const std::vector<int> kSimulatedSensors{2, 3, 5, 8};

// Everything the simulator sent, decoded, by sensor.
class SentObjects {
public:
    explicit SentObjects(const std::string& candumpPath)
    {
        std::ifstream in(candumpPath);
        std::string line;
        while (std::getline(in, line)) {
            const CandumpLine parsed = parseCandumpLine(line);
            if (parsed.kind == CandumpLineKind::StandardDataFrame && isValidSensor(sensorOfId(parsed.record.id)))
                m_sent[sensorOfId(parsed.record.id)].push_back(DecodeRecord(canRecordOf(parsed.record, 0)));
        }
    }

    bool empty() const { return m_sent.empty(); }

    // The record, time stamp aside, was sent by `sensor`.
    bool sent(int sensor, const TargetRecord& record) const
    {
        for (TargetRecord candidate : objectsOf(sensor)) {
            candidate.timeStamp = record.timeStamp;
            if (candidate == record)
                return true;
        }
        return false;
    }

    // Some object of `sensor` in slot `slot` had this position, as the tables print it.
    bool sentPosition(int sensor, int slot, const QString& x, const QString& y) const
    {
        for (const TargetRecord& candidate : objectsOf(sensor)) {
            if (candidate.objectIndex == slot && QString::asprintf("%.2f", candidate.x) == x &&
                QString::asprintf("%.2f", candidate.y) == y)
                return true;
        }
        return false;
    }

private:
    const std::vector<TargetRecord>& objectsOf(int sensor) const
    {
        static const std::vector<TargetRecord> none;
        const auto found = m_sent.find(sensor);
        return found == m_sent.end() ? none : found->second;
    }

    std::map<int, std::vector<TargetRecord>> m_sent;
};

constexpr int kFirstObjectColumn = 2;

bool summaryRowsFilled(const CSumList* table, int sensor)
{
    if (table == nullptr)
        return false;
    for (int column = kFirstObjectColumn; column < kFirstObjectColumn + kObjectSlots; ++column) {
        if (!listCellText(table->list(), 2 * sensor - 2, column).isEmpty())
            return true;
    }
    return false;
}

bool detectionTableFilled(const CTargetList* table)
{
    if (table == nullptr)
        return false;
    for (int column = kFirstObjectColumn; column < kFirstObjectColumn + kObjectSlots; ++column) {
        if (!listCellText(table->list(), 2, column).isEmpty())
            return true;
    }
    return false;
}

class EndToEnd : public AppTest {
protected:
    void runScenario(Ccorvane_200App& app, ChildProcess& simulator);
};

void EndToEnd::runScenario(Ccorvane_200App& app, ChildProcess& simulator)
{
    CMainFrame& frame = *app.mainFrame();

    // The sensors heard become selectable, one of them is selected by the decoder, and both tables fill.
    ASSERT_TRUE(waitUntil([&] {
        for (int sensor : kSimulatedSensors) {
            if (!openedMenuItem(frame, kSensorCommandIds[sensor - 1]).isEnabled())
                return false;
        }
        return true;
    })) << "the simulated sensors were not heard";
    ASSERT_TRUE(waitUntil([&] {
        if (!detectionTableFilled(app.detectionTable()))
            return false;
        for (int sensor : kSimulatedSensors) {
            if (!summaryRowsFilled(app.summaryTable(), sensor))
                return false;
        }
        return true;
    })) << "the tables were not filled";

    const int selected = g_selectedSensor.load();
    ASSERT_NE(std::find(kSimulatedSensors.begin(), kSimulatedSensors.end(), selected), kSimulatedSensors.end());
    for (int sensor = 1; sensor <= kSensorCount; ++sensor) {
        const bool simulated =
            std::find(kSimulatedSensors.begin(), kSimulatedSensors.end(), sensor) != kSimulatedSensors.end();
        QAction& item = openedMenuItem(frame, kSensorCommandIds[sensor - 1]);
        EXPECT_EQ(item.isEnabled(), simulated) << sensor;
        EXPECT_EQ(item.isChecked(), sensor == selected) << sensor;
    }

    // Pause: once a batch has been taken after the click, the one in progress is done and every later
    // one is dropped, so the view and the tables hold still.
    CChildView& view = *frame.view();
    view.pauseButton().click();
    ASSERT_FALSE(view.isRunning());
    const auto taken = app.data()->counters().batchesProcessed;
    ASSERT_TRUE(waitUntil([&] { return app.data()->counters().batchesProcessed >= taken + 2; }));

    ASSERT_TRUE(stopSimulator(simulator));
    const SentObjects sent(workingDirectory() + "/sim.candump");
    ASSERT_FALSE(sent.empty());

    // The radar view: the selected sensor's objects, each a green square where the simulator put it.
    ASSERT_EQ(g_selectedSensor.load(), selected);
    const SensorFrame& shown = view.frameCopy(selected);
    ASSERT_FALSE(shown.targets.empty());
    frame.resize(1400, 1100); // large enough to hold every simulated position
    ASSERT_TRUE(waitUntil([&] { return view.width() >= 1300; }));
    const QImage image = view.grab().toImage();
    const radar_plot::Centre centre = radar_plot::centreOf(view.width(), view.height());
    for (const TargetRecord& object : shown.targets) {
        EXPECT_TRUE(sent.sent(selected, object)) << "x " << object.x << " y " << object.y;
        const int left = static_cast<int>(16 * object.y + centre.cx - 2);
        const int bottom = static_cast<int>(-16 * object.x + centre.oy + 2);
        EXPECT_EQ(image.pixelColor(left + 2, bottom - 2), QColor(0, 255, 0)) << "x " << object.x << " y " << object.y;
    }

    // The detection table: the selected sensor's objects, slot by slot.
    int filledSlots = 0;
    for (int slot = 0; slot < kObjectSlots; ++slot) {
        const QTableWidget& list = app.detectionTable()->list();
        const QString x = listCellText(list, 2, kFirstObjectColumn + slot);
        if (x.isEmpty())
            continue;
        ++filledSlots;
        EXPECT_TRUE(sent.sentPosition(selected, slot, x, listCellText(list, 3, kFirstObjectColumn + slot)))
            << "slot " << slot;
    }
    EXPECT_GT(filledSlots, 0);
    // The summary table: every simulated sensor's positions in its own two rows.
    for (int sensor : kSimulatedSensors) {
        const QTableWidget& list = app.summaryTable()->list();
        for (int slot = 0; slot < kObjectSlots; ++slot) {
            const QString x = listCellText(list, 2 * sensor - 2, kFirstObjectColumn + slot);
            if (!x.isEmpty()) {
                EXPECT_TRUE(sent.sentPosition(sensor, slot, x, listCellText(list, 2 * sensor - 1, kFirstObjectColumn + slot)))
                    << "sensor " << sensor << " slot " << slot;
            }
        }
    }

    // "Sensor 0x380" selects sensor 8.
    openedMenuItem(frame, 31781).trigger();
    EXPECT_EQ(g_selectedSensor.load(), 8);
    EXPECT_EQ(SensorTable::instance().currentId.load(), 0x380);
    EXPECT_TRUE(openedMenuItem(frame, 31781).isChecked());

    // Refresh: nothing selected, nothing checked.
    openedMenuItem(frame, ID_SENSOR_REFRESH).trigger();
    EXPECT_EQ(g_selectedSensor.load(), 0);
    for (unsigned id : kSensorCommandIds)
        EXPECT_FALSE(openedMenuItem(frame, id).isChecked()) << id;
}

TEST_F(EndToEnd, SimulatedSensorsShowInMenuViewAndTablesAndCloseEndsInOrder)
{
    const std::string bus = privateBusName("e2e");
    useChannelConfig("virtual " + bus + " " + bus + " 0 0 1\n");
    std::string sensors;
    for (int sensor : kSimulatedSensors)
        sensors += (sensors.empty() ? "" : ",") + std::to_string(sensor);
    ChildProcess simulator = startSimulator({"--bus", bus, "--sensors", sensors, "--objects", "3", "--period", "20",
                                             "--seed", "42", "--quiet", "--log", workingDirectory() + "/sim.candump"});
    ASSERT_GT(simulator.pid(), 0);

    Ccorvane_200App app;
    ASSERT_TRUE(app.InitInstance());
    // The scenario runs inside the run loop; whatever it finds, the frame is closed at its end.
    QTimer::singleShot(0, app.mainFrame(), [&] {
        runScenario(app, simulator);
        app.mainFrame()->close();
    });
    EXPECT_EQ(app.Run(), 0);

    const auto messages = logMessages();
    EXPECT_TRUE(appearsInOrder(messages, {"[Success] Initial App Successfully.", "Started to Run ...",
                                         "Send thread SoftingCan terminate signal.",
                                         "Send thread ProcessCanData terminate signal.", "ClosePipe.",
                                         "Closing Application."}));
    EXPECT_EQ(messages.back(), "Closing Application.");
    // The close sums up the traffic: nothing lost at any stage.
    ASSERT_GE(messages.size(), 2u);
    const std::string& summary = messages[messages.size() - 2];
    EXPECT_EQ(summary.rfind("CAN traffic: ", 0), 0u) << summary;
    EXPECT_NE(summary.find(" frames stored, 0 lost (channel FIFO 0, bus 0, reader 0)."), std::string::npos) << summary;
    EXPECT_TRUE(boxes().empty());
}

} // namespace
