// The array view on a real window, offscreen, fed through the display frames as the decoder does.

#include <QImage>

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "test_tool/views/array_plot.h"
#include "test_tool/views/array_view.h"
#include "tests/test_tool/views/store_fixture.h"

using namespace sensor_array;

namespace {

MountingLoad parsed(const std::string& text)
{
    std::istringstream in(text);
    return parseMounting(in, "rig.conf");
}

class ArrayViewTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        view.setMounting(loadMountingFile(KELVANORE_FOUR_CORNERS).mounting);
        view.resize(800, 700);
        view.zoomToFit();
    }

    // Sensor `sid`'s cycle with these objects (sensor frame) is complete, as the decoder says it.
    void cycle(int sid, std::initializer_list<Point> points, std::uint32_t stamp = 0)
    {
        SensorFrame& frame = g_displayFrames[sid - 1];
        emptyFrame(frame);
        std::uint8_t slot = 0;
        for (const Point& p : points) {
            TargetRecord t = objectAt(slot++, p.x, p.y);
            t.radius = std::hypot(p.x, p.y);
            t.timeStamp = stamp;
            frame.targets.push_back(t);
        }
        view.OnTargetUpdate(sid);
    }

    QImage picture()
    {
        FrameClock::instance().tickNow();
        return view.grab().toImage();
    }

    DecoderStats stats;
    ArrayView view{stats};
};

} // namespace

// One world object in the overlap of sensors 1 and 2, reported by each in its own frame: both are
// drawn where the object is, in each sensor's colour.
TEST_F(ArrayViewTest, AnObjectSeenByTwoSensorsIsDrawnWhereItIsFromBoth)
{
    const Point world{12, 0.5}; // ahead of the vehicle, in front-left's and front-right's fields
    const Mounting& m = view.mounting();
    cycle(1, {toSensor(m.sensor(1)->pose, world)});
    cycle(2, {{20, 0}, toSensor(m.sensor(2)->pose, world)});
    const QImage image = picture();
    for (int sid : {1, 2}) {
        SCOPED_TRACE(sid);
        const Point drawn = view.vehiclePoints(sid).back();
        EXPECT_LT(std::hypot(drawn.x - world.x, drawn.y - world.y), 1e-9);
    }
    // Sensor 2 is drawn over sensor 1: its colour at the object's pixel, sensor 1's beside it.
    const QPointF at = view.viewport().toPixel(world.x, world.y, QSizeF(view.size()));
    EXPECT_EQ(image.pixelColor(at.toPoint()), array_plot::sensorColour(2));
    const Point far = toVehicle(m.sensor(2)->pose, {20, 0});
    EXPECT_EQ(image.pixelColor(view.viewport().toPixel(far.x, far.y, QSizeF(view.size())).toPoint()),
              array_plot::sensorColour(2));
    EXPECT_EQ(view.legendTexts(), (std::vector<QString>{"SID 1 front-left: heard", "SID 2 front-right: heard",
                                                        "SID 3 rear-right: not heard", "SID 4 rear-left: not heard"}));
}

TEST_F(ArrayViewTest, TheTooltipGivesSensorSlotAndBothFrames)
{
    cycle(3, {{4, 0}, {8, -1}});
    picture();
    const Point object = view.vehiclePoints(3)[1];
    const QPointF at = view.viewport().toPixel(object.x, object.y, QSizeF(view.size()));
    EXPECT_EQ(view.toolTipAt(at.toPoint() + QPoint(2, -1)).toStdString(),
              "SID 3 (rear-right), slot 1\nSensor frame: x 8.00 m, y -1.00 m\n"
              "Vehicle frame: x -7.25 m, y 7.31 m\nRange 8.06 m, angle 0 deg, relative speed 0 km/h");
    EXPECT_TRUE(view.toolTipAt(at.toPoint() + QPoint(20, 20)).isEmpty());
}

TEST_F(ArrayViewTest, ZoomKeepsThePointUnderThePointerAndADragPans)
{
    const QSizeF area(view.size());
    const QPointF pointer(200, 150);
    const QPointF before = view.viewport().toPlan(pointer, area);
    const double scale = view.viewport().pixelsPerMetre();
    view.zoomBy(2, pointer);
    EXPECT_NEAR(view.viewport().pixelsPerMetre(), scale * 1.5625, 1e-9);
    const QPointF after = view.viewport().toPlan(pointer, area);
    EXPECT_NEAR(after.x(), before.x(), 1e-9);
    EXPECT_NEAR(after.y(), before.y(), 1e-9);
    view.panBy({30, -20});
    const QPointF moved = view.viewport().toPixel(before.x(), before.y(), area);
    EXPECT_NEAR(moved.x(), pointer.x() + 30, 1e-9);
    EXPECT_NEAR(moved.y(), pointer.y() - 20, 1e-9);
    view.resize(600, 500); // the operator's choice survives a resize
    EXPECT_NEAR(view.viewport().pixelsPerMetre(), scale * 1.5625, 1e-9);
}

// Identify names the sensor with an object closer than the distance, for as long as it lasts, and
// reports each new identification once.
TEST_F(ArrayViewTest, IdentifyHighlightsTheSensorWithACloseObjectWhileItLasts)
{
    std::vector<std::pair<int, std::string>> reported;
    view.setIdentifiedHandler([&](int sid, const std::string& name) { reported.push_back({sid, name}); });
    view.setIdentify(true);
    cycle(1, {{1.0, 0}});        // 1 m is not closer than 1 m
    cycle(2, {{0.5, 0}, {9, 2}});
    const QImage image = picture();
    EXPECT_EQ(view.identified(), std::bitset<9>("000000010"));
    cycle(2, {{0.5, 0.1}});
    picture();
    EXPECT_EQ(reported, (std::vector<std::pair<int, std::string>>{{2, "front-right"}}));
    cycle(2, {{6, 0}});
    picture();
    EXPECT_TRUE(view.identified().none());
    cycle(2, {{0.25, 0}});
    picture();
    EXPECT_EQ(reported.size(), 2u);
    view.setIdentify(false);
    picture();
    EXPECT_TRUE(view.identified().none());
    // The highlighted field is brighter than the others: compare a point inside each, 3 m ahead.
    auto fieldPixel = [&](const QImage& shown, int sid) {
        const Point p = toVehicle(view.mounting().sensor(sid)->pose, {3, 1.5});
        return shown.pixelColor(view.viewport().toPixel(p.x, p.y, QSizeF(view.size())).toPoint());
    };
    EXPECT_GT(fieldPixel(image, 2).lightness(), fieldPixel(image, 1).lightness() + 20);
}

// A mounting file with bad lines: the errors are kept for the view to show, and the sensors of
// the valid lines are drawn.
TEST_F(ArrayViewTest, TheViewOpensWithTheValidLinesOfABadFile)
{
    MountingLoad load = parsed("1 0 0 0 ahead\n2 0 x 0\n12 0 0 0\n1 1 1 1\n");
    view.setMounting(load.mounting, load.errors);
    EXPECT_EQ(view.mountingErrors(), (std::vector<std::string>{"rig.conf:2: bad number \"x\" for y_m",
                                                               "rig.conf:3: unknown SID \"12\" (sensors are 1 to 9)",
                                                               "rig.conf:4: SID 1 is listed twice (first at line 1)"}));
    cycle(1, {{5, 0}});
    cycle(2, {{5, 0}}); // heard but not mounted: listed, not drawn
    const QImage image = picture();
    EXPECT_EQ(view.legendTexts(), (std::vector<QString>{"SID 1 ahead: heard", "SID 2: heard, not in the mounting file"}));
    EXPECT_TRUE(view.vehiclePoints(2).empty());
    EXPECT_EQ(image.pixelColor(view.viewport().toPixel(5, 0, QSizeF(view.size())).toPoint()), array_plot::sensorColour(1));
}

TEST_F(ArrayViewTest, ASourceResetLeavesNothingFromBefore)
{
    const Mounting& m = view.mounting();
    for (std::uint32_t stamp = 0; stamp < 2'000'000; stamp += 50'000) {
        const Point world{12, 0.5};
        cycle(1, {toSensor(m.sensor(1)->pose, world)}, stamp);
        cycle(2, {toSensor(m.sensor(2)->pose, world)}, stamp + 1000);
    }
    picture();
    EXPECT_GT(view.mountCheck().pairCount(), 0u);
    view.sourceReset();
    EXPECT_TRUE(view.vehiclePoints(1).empty());
    EXPECT_EQ(view.mountCheck().pairCount(), 0u);
    EXPECT_TRUE(view.checkTexts().empty());
    const QImage image = view.grab().toImage();
    const Point drawn = toVehicle(m.sensor(1)->pose, toSensor(m.sensor(1)->pose, {12, 0.5}));
    EXPECT_NE(image.pixelColor(view.viewport().toPixel(drawn.x, drawn.y, QSizeF(view.size())).toPoint()),
              array_plot::sensorColour(2));
}
