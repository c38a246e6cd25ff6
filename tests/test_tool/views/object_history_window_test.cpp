// The Object History window: lines for the slots the selected sensor reports, repaints paced however
// fast the cycles come, nothing kept while it is hidden.
#include <QCoreApplication>
#include <QImage>

#include <chrono>

#include <gtest/gtest.h>

#include "test_tool/views/child_view.h"
#include "test_tool/views/object_history_window.h"
#include "tests/test_tool/views/store_fixture.h"

namespace {

class ObjectHistoryWindowTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        selectInBlock300(2);
    }

    // A cycle of sensor 2 with slots 0 and 1 at `stamp`, slot 0 moving ahead.
    void cycle(std::uint32_t stamp, double x)
    {
        TargetRecord first = objectAt(0, x, 1.0);
        first.radius = x;
        first.timeStamp = stamp;
        TargetRecord second = objectAt(1, 20.0, -2.0);
        second.radius = 20.1;
        second.timeStamp = stamp + 100;
        g_displayFrames[1] = frameOf({first, second});
        view.OnTargetUpdate(2);
    }

    CChildView view;
};

TEST_F(ObjectHistoryWindowTest, PlotsTheReportedSlotsInTheirColoursAndRepaintsAtMost30TimesASecond)
{
    ObjectHistoryWindow window(view);
    window.show();
    QCoreApplication::processEvents();
    const int paintsBefore = window.paints();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 200; ++i) {
        cycle(static_cast<std::uint32_t>(i) * 50'000, 5.0 + i * 0.1);
        FrameClock::instance().tickNow();
        QCoreApplication::processEvents();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LE(window.paints() - paintsBefore, 2 + static_cast<int>(seconds * ObjectHistoryWindow::kMaxRepaintsPerSecond))
        << "over " << seconds << " s";

    const QImage picture = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(window.plottedPoints(ObjectHistoryWindow::Range, 0), 200);
    EXPECT_EQ(window.plottedPoints(ObjectHistoryWindow::Speed, 1), 200);
    EXPECT_EQ(window.plottedPoints(ObjectHistoryWindow::Angle, 2), 0);
    int slot0 = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            slot0 += (picture.pixel(x, y) | 0xFF000000u) == ObjectHistoryWindow::slotColour(0).rgb() ? 1 : 0;
    EXPECT_GT(slot0, 100);
    EXPECT_EQ(window.windowTitle(), "Object History - Sensor 0x320");

    // Hidden, the view lets go of the history and keeps none.
    window.hide();
    cycle(20'000'000, 9.0);
    EXPECT_TRUE(view.objectHistory().empty());
}

} // namespace
