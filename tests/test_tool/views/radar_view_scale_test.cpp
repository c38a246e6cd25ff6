// The radar view beyond its fixed picture: trails behind moving objects, zoom about the sensor,
// "Zoom to Fit" and "Default Scale", and the tooltip of an object.
#include <QImage>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include "tests/test_tool/views/radar_view_fixture.h"

namespace {

using namespace radar_view_test;

constexpr std::uint32_t kSecond = 1'000'000; // microseconds

TargetRecord objectAtTime(std::uint8_t slot, double x, double y, std::uint32_t stamp)
{
    TargetRecord t = objectAt(slot, x, y);
    t.timeStamp = stamp;
    t.radius = std::hypot(x, y);
    return t;
}

class RadarViewScaleTest : public RadarViewFixture {
protected:
    void SetUp() override
    {
        RadarViewFixture::SetUp();
        selectInBlock300(1);
    }
};

TEST_F(RadarViewScaleTest, TrailsBehindAMovingObjectFadeWithAgeAndAreOffByDefault)
{
    EXPECT_FALSE(view.trails());
    view.setTrails(true);
    // Slot 0 moves ahead 2 m every 0.4 s, 1 m to the right; the first position is 2.6 s old at the end.
    notify(1, frameOf({objectAtTime(0, 3.0, 1.0, 0)}));
    const double xs[] = {5.0, 7.0, 9.0, 11.0, 13.0};
    for (int i = 0; i < 5; ++i)
        notify(1, frameOf({objectAtTime(0, xs[i], 1.0, kSecond + static_cast<std::uint32_t>(i) * 400'000)}));
    const QImage image = render({800, 600});
    const int cx = 400, oy = 540;
    const auto dotGreen = [&](double x) {
        const QRgb pixel = at(image, cx + 15, static_cast<int>(-16 * x + oy - 1));
        EXPECT_EQ(qRed(pixel), 0);
        EXPECT_EQ(qBlue(pixel), 0);
        return qGreen(pixel);
    };
    // Newer dots are brighter; none is as bright as the object itself, which covers its newest dot.
    EXPECT_GT(dotGreen(11.0), dotGreen(9.0));
    EXPECT_GT(dotGreen(9.0), dotGreen(7.0));
    EXPECT_GT(dotGreen(7.0), dotGreen(5.0));
    EXPECT_GT(dotGreen(5.0), 0);
    EXPECT_LT(dotGreen(11.0), 255);
    EXPECT_EQ(at(image, cx + 15, static_cast<int>(-16 * 3.0 + oy - 1)), kBlack) << "older than 2 s: gone";
    EXPECT_EQ(extentOf(image, kGreen), QRect(cx + 14, oy - 210, 4, 4)) << "the object at 13 m, 1 m";

    // Off again: the picture is the plain one, the object alone.
    view.setTrails(false);
    const QImage plain = render({800, 600});
    EXPECT_EQ(at(plain, cx + 15, static_cast<int>(-16 * 9.0 + oy - 1)), kBlack);
    EXPECT_EQ(countOf(plain, kGreen), 16);
}

TEST_F(RadarViewScaleTest, TrailsStartAfreshForANewlySelectedSensor)
{
    view.setTrails(true);
    notify(1, frameOf({objectAtTime(0, 5.0, 1.0, 0)}));
    notify(1, frameOf({objectAtTime(0, 7.0, 1.0, 400'000)}));
    EXPECT_EQ(view.objectHistory().size(0), 2u);
    selectSensor(2);
    notify(2, frameOf({objectAtTime(0, 9.0, 1.0, 800'000)}));
    EXPECT_EQ(view.historySensor(), 2);
    EXPECT_EQ(view.objectHistory().size(0), 1u);
}

TEST_F(RadarViewScaleTest, ZoomToFitBringsTheFieldOfViewIntoA480By1000Window)
{
    // Straight ahead at 25 m, and near the far corners of the field of view (30 m at ±60°).
    notify(1, frameOf({objectAtTime(0, 25.0, 0.0, 0), objectAtTime(1, 15.0, 25.5, 0), objectAtTime(2, 15.0, -25.5, 0)}));
    const QSize size(480, 1000);
    const QImage before = render(size);
    EXPECT_LT(countOf(before, kGreen), 3 * 16) << "at 16 px/m the corners lie outside";

    view.zoomToFit();
    const QImage fitted = render(size);
    EXPECT_LT(view.pixelsPerMetre(), 16.0);
    EXPECT_EQ(countOf(fitted, kGreen), 3 * 16) << "all three squares whole";
    const QRect objects = extentOf(fitted, kGreen);
    EXPECT_TRUE(QRect(0, 0, 480, 1000).contains(objects));
    const int cx = 240, oy = 740;
    const int ahead = static_cast<int>(-view.pixelsPerMetre() * 25.0 + oy + 2) - 4;
    EXPECT_TRUE(objects.contains(QRect(cx - 2, ahead, 4, 4)));
    EXPECT_EQ(at(fitted, cx, oy + 5), kRed) << "the sensor stays where it was";
    // Zoomed, the whole field of view is marked: its arc at 30 m, here 100 px right of the grid's axis
    // (well outside the grid).
    const double far = 30 * view.pixelsPerMetre();
    const int arcY = static_cast<int>(oy + 4 * view.pixelsPerMetre() / 16 - std::sqrt(far * far - 100.0 * 100.0));
    bool arc = false;
    for (int y = arcY - 2; y <= arcY + 2; ++y)
        arc = arc || at(fitted, cx + 100, y) == qRgb(80, 20, 120);
    EXPECT_TRUE(arc) << "near row " << arcY;

    view.defaultScale();
    EXPECT_EQ(view.pixelsPerMetre(), 16.0);
    EXPECT_EQ(render(size), before) << "the default picture, exactly";
}

TEST_F(RadarViewScaleTest, WheelZoomsAboutTheSensorAndRedrawsTheGrid)
{
    notify(1, frameOf({objectAtTime(0, 10.0, 2.0, 0)}));
    const QImage before = render({800, 600});
    EXPECT_EQ(extentOf(before, kGreen), QRect(400 + 32 - 2, 540 - 160 - 2, 4, 4));

    QWheelEvent notch(QPointF(400, 300), QPointF(400, 300), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&view, &notch);
    EXPECT_DOUBLE_EQ(view.pixelsPerMetre(), 20.0);
    const QImage zoomed = render({800, 600});
    EXPECT_EQ(extentOf(zoomed, kGreen), QRect(400 + 40 - 2, 540 - 200 - 2, 4, 4));
    EXPECT_EQ(at(zoomed, 400, 545), kRed) << "the sensor mark stays";
    // The grid's lateral edge moved from 5 m at 80 px to 100 px.
    EXPECT_EQ(at(zoomed, 500, 400), qRgb(128, 128, 128));
    EXPECT_EQ(at(before, 500, 400), kBlack);

    view.zoomBy(-100);
    EXPECT_GE(view.pixelsPerMetre(), 1.0) << "bounded";
}

TEST_F(RadarViewScaleTest, TooltipNamesTheSlotAndValuesOfTheObjectUnderThePointer)
{
    TargetRecord target = objectAtTime(5, 9.0, 2.0, 0);
    target.angle = 10;
    target.relativeSpeed = -12;
    target.signalLevel = 60;
    notify(1, frameOf({objectAtTime(0, 20.0, -3.0, 0), target}));
    render({800, 600});
    const QString text = view.toolTipAt(QPoint(432, 396));
    EXPECT_TRUE(text.contains("Slot 5")) << text.toStdString();
    EXPECT_TRUE(text.contains("X 9.00 m, Y 2.00 m")) << text.toStdString();
    EXPECT_TRUE(text.contains("Relative speed -12 km/h")) << text.toStdString();
    EXPECT_TRUE(view.toolTipAt(QPoint(100, 100)).isEmpty());

    view.setPixelsPerMetre(32);
    EXPECT_TRUE(view.toolTipAt(QPoint(400 + 64, 540 - 288)).contains("Slot 5")) << "it follows the scale";
}

} // namespace
