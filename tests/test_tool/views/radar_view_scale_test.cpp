// The radar view beyond its fixed picture: trails behind moving objects, zoom about the sensor,
// "Zoom to Fit" and "Default Scale", panning, and the tooltip of an object.
#include <QImage>
#include <QMouseEvent>
#include <QPainterPath>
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

// Pixels of the field of view's outline colour.
constexpr QRgb kFieldEdge = qRgb(80, 20, 120);
constexpr QRgb kLabelText = qRgb(255, 255, 255);

// Every pixel of `colour` inside `path`, grown by `pad` pixels.
int countInside(const QImage& image, QRgb colour, const QPainterPath& path, int pad)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (at(image, x, y) == colour && path.intersects(QRectF(x - pad, y - pad, 2 * pad + 1, 2 * pad + 1)))
                ++count;
    return count;
}

TEST_F(RadarViewScaleTest, ZoomToFitFillsTheWindowWithTheFieldOfViewAndLabelsStayOffIt)
{
    // Straight ahead at 25 m, and near the far corners of the field of view (30 m at ±60°).
    notify(1, frameOf({objectAtTime(0, 25.0, 0.0, 0), objectAtTime(1, 15.0, 25.5, 0), objectAtTime(2, 15.0, -25.5, 0)}));
    struct Case {
        QSize size;
        bool widthLimits;
    };
    for (const Case& c : {Case{{480, 1000}, true}, Case{{1200, 600}, false}}) {
        SCOPED_TRACE(c.size.width());
        view.defaultScale();
        const QImage before = render(c.size);
        if (c.widthLimits) {
            EXPECT_LT(countOf(before, kGreen), 3 * 16) << "at 16 px/m the corners lie outside";
        }

        view.zoomToFit();
        const QImage fitted = render(c.size);
        EXPECT_EQ(countOf(fitted, kGreen), 3 * 16) << "all three squares whole";
        // The field of view's outline: within 5 % of the edges that limit it, centred between the others.
        const QRect field = extentOf(fitted, kFieldEdge);
        const int w = c.size.width(), h = c.size.height();
        if (c.widthLimits) {
            EXPECT_LE(field.left(), w / 20);
            EXPECT_GE(field.right(), w - 1 - w / 20);
            EXPECT_NEAR(field.top(), h - 1 - field.bottom(), 4);
        } else {
            EXPECT_LE(field.top(), h / 20);
            EXPECT_GE(field.bottom(), h - 1 - h / 20);
            EXPECT_NEAR(field.left(), w - 1 - field.right(), 4);
        }
        // Grid labels across the picture, none of their text over the field of view.
        const radar_plot::Placement placement = view.placement();
        const radar_plot::Centre centre = radar_plot::centreOf(w, h, placement.shift);
        const QPainterPath sector = radar_plot::fieldOfView(centre, placement.pixelsPerMetre);
        EXPECT_GT(countOf(fitted, kLabelText), 200) << "labels drawn";
        EXPECT_EQ(countInside(fitted, kLabelText, sector, 1), 0);
        // Grid lines beyond the old ±5 m: at 10 m to the right, grey above and below the sensor's row.
        const double step = placement.pixelsPerMetre >= 8 ? 5 : 10;
        const int x10 = centre.cx + static_cast<int>(std::lround(10 * placement.pixelsPerMetre));
        EXPECT_EQ(step <= 10 ? at(fitted, x10, h / 3) : kBlack, step <= 10 ? qRgb(128, 128, 128) : kBlack);

        view.defaultScale();
        EXPECT_EQ(view.pixelsPerMetre(), 16.0);
        EXPECT_EQ(render(c.size), before) << "the default picture, exactly";
    }
}

TEST_F(RadarViewScaleTest, DragPansAndDoubleClickReturnsToTheDefaultPicture)
{
    notify(1, frameOf({objectAtTime(0, 10.0, 2.0, 0)}));
    const QSize size(800, 600);
    const QImage before = render(size);
    const QRect object = extentOf(before, kGreen);

    QMouseEvent press(QEvent::MouseButtonPress, QPointF(300, 200), QPointF(300, 200), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QMouseEvent move(QEvent::MouseMove, QPointF(250, 140), QPointF(250, 140), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(250, 140), QPointF(250, 140), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &press);
    QCoreApplication::sendEvent(&view, &move);
    QCoreApplication::sendEvent(&view, &release);
    EXPECT_EQ(view.placement().shift, QPoint(-50, -60));
    const QImage panned = render(size);
    EXPECT_EQ(extentOf(panned, kGreen), object.translated(-50, -60));
    EXPECT_EQ(at(panned, 400 - 50, 545 - 60), kRed) << "the sensor mark moved with it";
    EXPECT_TRUE(view.toolTipAt(object.center() + QPoint(-50, -60)).contains("Slot 0"));

    QMouseEvent doubleClick(QEvent::MouseButtonDblClick, QPointF(10, 10), QPointF(10, 10), Qt::LeftButton,
                            Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &doubleClick);
    EXPECT_TRUE(view.placement().isDefault());
    EXPECT_EQ(render(size), before);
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
    // At 20 px/m the grid has a line every 2 m (40 px), out to the window's edges.
    for (const int x : {400 - 360, 400 + 120, 400 + 360})
        EXPECT_EQ(at(zoomed, x, 100), qRgb(128, 128, 128)) << x;
    EXPECT_EQ(at(before, 400 + 360, 100), kBlack);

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
    render({800, 600});
    EXPECT_TRUE(view.toolTipAt(QPoint(400 + 64, 540 - 288)).contains("Slot 5")) << "it follows the scale";
}

TEST_F(RadarViewScaleTest, TooltipReadsTheDrawnFrameNotANewerSelectionOrFrame)
{
    // Sensor 1's object is drawn; then, paused, sensor 2 is chosen and the picture is not yet redrawn.
    notify(1, frameOf({objectAtTime(3, 10.0, 2.0, 0)}));
    notify(2, frameOf({objectAtTime(6, 20.0, -4.0, 0)}));
    render({800, 600});
    view.OnCommand(CChildView::kPauseButtonId, 0);
    selectInBlock300(2);
    EXPECT_TRUE(view.toolTipAt(QPoint(432, 378)).contains("Slot 3")) << "the object drawn there";
    EXPECT_TRUE(view.toolTipAt(QPoint(400 - 64, 540 - 320)).isEmpty()) << "sensor 2's object is not drawn";

    // A newer frame of the drawn sensor, copied but not yet painted, is not read either.
    selectInBlock300(1);
    notify(1, frameOf({objectAtTime(4, 5.0, 0.0, 0)}));
    EXPECT_TRUE(view.toolTipAt(QPoint(432, 378)).contains("Slot 3"));
    render({800, 600});
    EXPECT_TRUE(view.toolTipAt(QPoint(432, 378)).isEmpty());
    EXPECT_TRUE(view.toolTipAt(QPoint(400, 540 - 80)).contains("Slot 4"));
}

} // namespace
