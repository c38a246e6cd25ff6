// The radar view drawn offscreen: geometry, colours, objects, the detectionFlag rule, the copy it
// paints from, and the Pause/Run button.
#include <QCoreApplication>
#include <QImage>
#include <QPushButton>

#include <algorithm>
#include <set>

#include "radar/decoder.h"
#include "test_tool/views/child_view.h"
#include "tests/radar/recording_displays.h"
#include "tests/test_tool/views/radar_view_fixture.h"

namespace {

using namespace radar_view_test;

// Grid lines, and the fill of the sensor disc, are drawn in this grey.
constexpr QRgb kGrey = qRgb(128, 128, 128);
constexpr QRgb kHatch = qRgb(80, 20, 120);
// Distinct from kBlack, so the tests can tell label cells and the gaps between hatch lines from
// the empty background around them.
constexpr QRgb kTextBackground = qRgb(1, 0, 0);
constexpr QRgb kWhite = qRgb(255, 255, 255);

// Collects the distinct opaque colours in `area`, with both edges inclusive. Comparing the result
// to a set with EXPECT_EQ therefore demands every listed colour and no other.
std::set<QRgb> coloursIn(const QImage& image, QRect area)
{
    std::set<QRgb> colours;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            colours.insert(at(image, x, y));
    return colours;
}

class RadarViewTest : public RadarViewFixture {};

// Expected pixel positions for one client size. cx and cy are the client's centre, and oy is the
// sensor row. In both sizes oy is cy + 240, since 30 m at 16 px/m is 480 px, split evenly about
// the centre.
struct Geometry {
    const char* name;
    QSize size;
    int cx, cy, oy;
    // The outer corners sit 80 px (5 m) from cx. The inner corners are not mirror images: they lie
    // 7 px left of cx and 6 px right of it.
    QPoint leftInner, leftSloped, leftOuter;   // the left blind zone's corners
    QPoint rightInner, rightSloped, rightOuter;
};

const Geometry kGeometries[] = {
    {"Client800x600", {800, 600}, 400, 300, 540, {393, 540}, {320, 497}, {320, 540}, {406, 540}, {480, 497}, {480, 540}},
    {"Client1000x800", {1000, 800}, 500, 400, 640, {493, 640}, {420, 597}, {420, 640}, {506, 640}, {580, 597}, {580, 640}},
};

// gtest prints this name instead of the struct's raw bytes when a parameterised case fails.
void PrintTo(const Geometry& geometry, std::ostream* out)
{
    *out << geometry.name;
}

class RadarViewGeometryTest : public RadarViewTest, public ::testing::WithParamInterface<Geometry> {};

TEST_P(RadarViewGeometryTest, SensorDiscSitsInItsBoxAtTheSensorRow)
{
    const Geometry& g = GetParam();
    const QImage image = render(g.size);
    // Red pen of width 3 around the box (cx - 5, Oy - 5)-(cx + 5, Oy + 5), grey inside.
    const QRect red = extentOf(image, kRed);
    // A width-3 pen centred on the ±5 box reaches about 1.5 px past it, so the red may spread to
    // ±7 but no further.
    EXPECT_TRUE(QRect(g.cx - 7, g.oy - 7, 15, 15).contains(red)) << red.x() << "," << red.y();
    EXPECT_TRUE(red.contains(QRect(g.cx - 5, g.oy - 5, 11, 11)));
    EXPECT_EQ(at(image, g.cx, g.oy + 5), kRed);
    EXPECT_EQ(at(image, g.cx - 5, g.oy + 1), kRed);
    EXPECT_EQ(at(image, g.cx + 2, g.oy + 2), kGrey);
    EXPECT_EQ(at(image, g.cx - 2, g.oy - 2), kGrey);
    EXPECT_EQ(at(image, g.cx, g.oy + 9), kBlack);
}

TEST_P(RadarViewGeometryTest, BlindZonesAreHatchedTrianglesBetweenTheFieldOfViewAndTheBaseline)
{
    const Geometry& g = GetParam();
    const QImage image = render(g.size);
    // The gaps between hatch lines are the text background, not black, so a point inside a blind
    // zone may show either colour.
    const std::set<QRgb> hatch{kHatch, kTextBackground};

    // Inside, near each corner: only hatch lines and the gaps between them.
    EXPECT_EQ(coloursIn(image, QRect(g.leftOuter.x() + 2, g.oy - 8, 6, 6)), hatch);
    EXPECT_EQ(coloursIn(image, QRect(g.rightOuter.x() - 8, g.oy - 8, 6, 6)), hatch);
    EXPECT_TRUE(hatch.count(at(image, g.leftSloped.x() + 2, g.leftSloped.y() + 4)));
    EXPECT_TRUE(hatch.count(at(image, g.rightSloped.x() - 2, g.rightSloped.y() + 4)));
    EXPECT_TRUE(hatch.count(at(image, g.leftInner.x() - 6, g.oy - 2)));
    EXPECT_TRUE(hatch.count(at(image, g.rightInner.x() + 6, g.oy - 2)));

    // Outside: above the sloped corners, beyond the lateral edges, above the inner corners.
    EXPECT_EQ(at(image, g.leftSloped.x() + 2, g.leftSloped.y() - 6), kBlack);
    EXPECT_EQ(at(image, g.rightSloped.x() - 2, g.rightSloped.y() - 6), kBlack);
    EXPECT_EQ(at(image, g.leftOuter.x() - 3, g.oy - 3), kBlack);
    EXPECT_EQ(at(image, g.rightOuter.x() + 3, g.oy - 3), kBlack);
    EXPECT_EQ(at(image, g.leftInner.x() - 2, g.oy - 8), kBlack);
    EXPECT_EQ(at(image, g.rightInner.x() + 2, g.oy - 8), kBlack);
}

TEST_P(RadarViewGeometryTest, GridCoversThirtyMetresAheadAndFiveToEachSide)
{
    const Geometry& g = GetParam();
    const QImage image = render(g.size);
    // Lateral lines at 0, ±2, ±4 and ±5 m, which at 16 px/m are 0, ±32, ±64 and ±80 px.
    for (int offset : {-80, -64, -32, 0, 32, 64, 80})
        EXPECT_EQ(at(image, g.cx + offset, g.cy - 100), kGrey) << "line at " << offset;
    // Range lines every 2 m (32 px), from 30 m at cy − 240 down to k = 15 at cy + 240, which is
    // the sensor row oy.
    for (int k = 0; k <= 15; ++k)
        EXPECT_EQ(at(image, g.cx + 16, g.cy - 240 + 32 * k), kGrey) << "range line " << k;
    // Halfway between two range lines (1 m) nothing is drawn.
    EXPECT_EQ(at(image, g.cx + 16, g.cy - 240 + 16), kBlack);
    EXPECT_EQ(at(image, g.cx + 16, g.cy - 241), kBlack) << "nothing beyond 30 m";
    EXPECT_EQ(at(image, g.cx + 81, g.cy - 100), kBlack) << "nothing beyond 5 m";
    // The range labels: white text on the text background at both sides of each line.
    for (int labelX : {g.cx - 115, g.cx + 90}) {
        const std::set<QRgb> label = coloursIn(image, QRect(labelX, g.cy - 250, 20, 12));
        EXPECT_TRUE(label.count(kWhite) && label.count(kTextBackground)) << "label at x " << labelX;
    }
}

TEST_P(RadarViewGeometryTest, ObjectIsFourByFourSquareAtItsPosition)
{
    const Geometry& g = GetParam();
    selectInBlock300(1);
    notify(1, frameOf({objectAt(0, 0.0, 0.0), objectAt(1, 9.0, 2.0)}));
    const QImage image = render(g.size);

    // For an object at (9, 2), x is ahead and y to the right. The square's top-left corner is cx +
    // 2·16 − 2 and oy − 9·16 − 2.
    const int left = g.cx + 32 - 2;
    const int top = g.oy - 144 - 2;
    EXPECT_EQ(coloursIn(image, QRect(left, top, 4, 4)), std::set<QRgb>{kGreen});
    // The object at (0, 0) is drawn over the sensor disc and hides it completely in its 4×4
    // square.
    EXPECT_EQ(coloursIn(image, QRect(g.cx - 2, g.oy - 2, 4, 4)), std::set<QRgb>{kGreen}) << "over the disc";
    // Two 4×4 squares make 32 pixels.
    EXPECT_EQ(countOf(image, kGreen), 32);
    EXPECT_EQ(extentOf(image, kGreen), QRect(QPoint(g.cx - 2, top), QPoint(left + 3, g.oy + 1)));
}

// The lambda names each instance after its geometry, for example Client800x600.
INSTANTIATE_TEST_SUITE_P(ClientSizes, RadarViewGeometryTest, ::testing::ValuesIn(kGeometries),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RadarViewTest, ObjectAtNineAheadTwoRightIsTheDocumentedSquareIn800x600)
{
    selectInBlock300(1);
    notify(1, frameOf({objectAt(5, 9.0, 2.0)}));
    const QImage image = render({800, 600});
    // 430 = 400 + 32 − 2 and 394 = 540 − 144 − 2.
    EXPECT_EQ(extentOf(image, kGreen), QRect(QPoint(430, 394), QPoint(433, 397)));
}

TEST_F(RadarViewTest, FirstRecordsDetectionFlagDecidesWhetherObjectsAreDrawn)
{
    struct Case {
        std::uint8_t firstFlag, secondFlag;
        int squares;
    };
    // Only the first record's flag decides. First flag 1 draws nothing, even when the second is 0.
    // First flag 0 draws both squares, even when the second is 1.
    for (const Case& c : {Case{1, 0, 0}, Case{0, 1, 2}, Case{1, 1, 0}}) {
        selectInBlock300(1);
        notify(1, frameOf({objectAt(0, 5.0, 1.0, c.firstFlag), objectAt(1, 10.0, -1.0, c.secondFlag)}));
        EXPECT_EQ(countOf(render({800, 600}), kGreen), 16 * c.squares)
            << "flags " << int(c.firstFlag) << ", " << int(c.secondFlag);
    }
}

TEST_F(RadarViewTest, NothingIsDrawnWithoutSelectedSensorOrWithEmptyFrame)
{
    SensorTable::instance().baseId = 0x300;
    notify(1, frameOf({objectAt(0, 5.0, 1.0)}));
    // With no sensor selected, sensor 1's notified frame is not drawn. Sensor 2 is then selected
    // but was never notified, so nothing is drawn either.
    g_selectedSensor = 0;
    EXPECT_EQ(countOf(render({800, 600}), kGreen), 0);
    selectInBlock300(2);
    EXPECT_EQ(countOf(render({800, 600}), kGreen), 0);
}

TEST_F(RadarViewTest, PaintsItsCopyOfTheSelectedSensorTakenAtTheLastNotification)
{
    selectInBlock300(9);
    notify(1, frameOf({objectAt(0, 20.0, -3.0)}));
    notify(9, frameOf({objectAt(0, 9.0, 2.0)}));
    // Emptying the store leaves the view's copies untouched, so sensor 9's square is still drawn
    // at (9, 2).
    EmptyAllFrames(); // the decoder moves on; the view keeps what it copied
    EXPECT_EQ(extentOf(render({800, 600}), kGreen), QRect(430, 394, 4, 4));

    // Paused, the operator selects sensor 1 and resizes: sensor 1's copy, centred anew.
    view.pauseButton().click();
    selectSensor(1);
    // Sensor 1's copy, (20, −3), comes from its own notification, though the store is empty. At
    // 1000×800 it lands at x = 500 − 48 − 2 and y = 640 − 320 − 2.
    EXPECT_EQ(extentOf(render({1000, 800}), kGreen), QRect(500 - 48 - 2, 640 - 320 - 2, 4, 4));
}

TEST_F(RadarViewTest, TwoNotificationsBeforeAPaintGiveOnePaintOfTheSecondCopy)
{
    struct PaintCounter : QObject {
        int paints = 0;
        // Counts Paint events and returns false, so the view still receives and handles each one.
        bool eventFilter(QObject*, QEvent* event) override
        {
            paints += event->type() == QEvent::Paint ? 1 : 0;
            return false;
        }
    } counter;
    selectInBlock300(1);
    view.resize(800, 600);
    view.show();
    QCoreApplication::processEvents();
    // Installed only after the first show has been painted, so that paint is not counted.
    view.installEventFilter(&counter);

    notify(1, frameOf({objectAt(0, 20.0, -3.0)}));
    notify(1, frameOf({objectAt(0, 9.0, 2.0)}));
    // A notification only schedules a repaint. The two requests merge into the single paint
    // counted after the event loop runs.
    EXPECT_EQ(counter.paints, 0) << "a notification does not paint";
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.paints, 1);
    view.removeEventFilter(&counter);
    EXPECT_EQ(extentOf(view.grab().toImage().convertToFormat(QImage::Format_RGB32), kGreen), QRect(430, 394, 4, 4));
}

// The decoder's notices reach this view directly, as the main frame passes them on.
struct ViewDisplays : RecordingDisplays {
    explicit ViewDisplays(CChildView& view) : m_view(view) {}
    // Hands each notice straight to the view and reports it as delivered.
    bool sendTargetUpdateToMainFrameChildren(int sensor) override
    {
        m_view.OnTargetUpdate(static_cast<std::uintptr_t>(sensor));
        return true;
    }
    CChildView& m_view;
};

// The object message a sensor sends for an object of this slot at (x, y).
CanRecord objectMessage(std::uint32_t id, int slot, double x, double y)
{
    ObjectReport object;
    object.objectIndex = slot;
    object.x = x;
    object.y = y;
    const Payload payload = encodeObject(object);
    // Zero-initialised, so every field not set below stays zero.
    CanRecord record{};
    record.id = id;
    record.dataLength = kObjectMessageLength;
    std::copy(payload.begin(), payload.end(), record.data);
    return record;
}

TEST_F(RadarViewTest, ShowsTheSelectedSensorsLastCompleteCycleNotTheOneBeingFilled)
{
    selectInBlock300(1);
    g_lastSelectedSensor = 1;
    ViewDisplays displays(view);
    // Sensor 1's cycle of two objects, its next cycle start with a new object 0 far off, then a
    // cycle start of sensor 2.
    const std::vector<CanRecord> batch{objectMessage(0x310, 0, 9.0, 2.0), objectMessage(0x311, 1, 20.0, -3.0),
                                       objectMessage(0x310, 0, 25.0, 4.0), objectMessage(0x320, 0, 5.0, 0.0)};
    // The length is given in bytes: four records times sizeof(CanRecord).
    ProcessPkt(batch.data(), batch.size() * sizeof(CanRecord), displays);

    const QImage image = render({800, 600});
    // The second 0x310 message starts sensor 1's next cycle and so completes the first. The object
    // at 25 m belongs to the unfinished cycle and is not drawn.
    EXPECT_EQ(countOf(image, kGreen), 32) << "the two objects of the complete cycle";
    // 20 m, −3 m gives 350 = 400 − 48 − 2 and 218 = 540 − 320 − 2. The 9 m, 2 m square ends at
    // 433, 397.
    EXPECT_EQ(extentOf(image, kGreen), QRect(QPoint(350, 218), QPoint(433, 397))) << "9 m, 2 m and 20 m, -3 m";
}

TEST_F(RadarViewTest, PauseButtonSitsBelowThePlotAndTogglesTheRunState)
{
    render({800, 600});
    // In both sizes the button is 160×32 at x = cx − 80, y = oy + 48.
    EXPECT_EQ(view.pauseButton().geometry(), QRect(320, 588, 160, 32));
    render({1000, 800});
    EXPECT_EQ(view.pauseButton().geometry(), QRect(420, 688, 160, 32));

    EXPECT_EQ(view.pauseButton().text(), "Pause");
    EXPECT_TRUE(view.isRunning());
    // Each click flips both the label and the run state, and a second click restores them.
    view.pauseButton().click();
    EXPECT_EQ(view.pauseButton().text(), "Run");
    EXPECT_FALSE(view.isRunning());
    view.pauseButton().click();
    EXPECT_EQ(view.pauseButton().text(), "Pause");
    EXPECT_TRUE(view.isRunning());
}

TEST_F(RadarViewTest, TitleIsDrawnAboveTheGrid)
{
    SensorTable::instance().currentId = 0x310;
    const QImage image = render({1000, 800});
    // The title cell begins 64 px left of cx and about 300 px above it, above the grid's top line
    // at cy − 240.
    const std::set<QRgb> title = coloursIn(image, QRect(436, 96, 100, 12));
    EXPECT_TRUE(title.count(kWhite) && title.count(kTextBackground));
    EXPECT_EQ(at(image, 435, 100), kBlack) << "the text cell starts at cx - 64";

    // The title is part of the picture kept between paints: a new identifier draws it afresh.
    SensorTable::instance().currentId = 0x3F0;
    const QImage renamed = render({1000, 800});
    // Only the title region changes when the identifier changes. Everything from y = 120 down is
    // compared and must be identical.
    EXPECT_NE(renamed.copy(436, 96, 100, 12), image.copy(436, 96, 100, 12));
    EXPECT_EQ(renamed.copy(0, 120, 1000, 680), image.copy(0, 120, 1000, 680)) << "the rest stays";
}

} // namespace
