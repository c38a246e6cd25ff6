// Windows beside the main window's strip: just left of it, none covering another, all on the screen.
#include <gtest/gtest.h>

#include <vector>

#include "test_tool/views/window_placement.h"

namespace {

struct PlacementCase {
    const char* name;
    QRect screen;
    std::vector<QSize> windows; // in the order they open
};

class WindowPlacement : public testing::TestWithParam<PlacementCase> {};

TEST_P(WindowPlacement, EachOpensLeftOfTheStripOnTheScreenAndCoversNoOther)
{
    const PlacementCase& c = GetParam();
    const QRect strip(static_cast<int>(0.6 * c.screen.width()), 0, static_cast<int>(0.3 * c.screen.width()),
                      c.screen.height());
    std::vector<QRect> placed;
    for (const QSize& size : c.windows) {
        const QRect rect(freeSpotLeftOf(c.screen, strip, size, placed), size);
        EXPECT_TRUE(c.screen.contains(rect)) << rect.x() << "," << rect.y();
        EXPECT_LE(rect.right(), strip.left()) << "covers the strip";
        for (const QRect& other : placed)
            EXPECT_FALSE(rect.intersects(other)) << "covers a window placed before it";
        placed.push_back(rect);
    }
    // The first window sits against the strip, at the top.
    EXPECT_EQ(placed.front().right() + 1, strip.left());
    EXPECT_EQ(placed.front().top(), c.screen.top());
}

INSTANTIATE_TEST_SUITE_P(
    Screens, WindowPlacement,
    testing::Values(
        // Detection table, summary table, Sensor Health, Object History.
        PlacementCase{"FullHdTablesAndHealth", QRect(0, 0, 1920, 1080), {{520, 330}, {640, 300}, {760, 420}}},
        PlacementCase{"Wide", QRect(0, 0, 2560, 1440), {{520, 330}, {640, 300}, {760, 420}, {720, 760}}},
        PlacementCase{"TablesOnly", QRect(0, 0, 1600, 900), {{520, 330}, {640, 300}}}),
    [](const testing::TestParamInfo<PlacementCase>& info) { return std::string(info.param.name); });

TEST(WindowPlacementFull, WithNoFreeSpotLeftTheWindowGoesWhereItCoversLeastOnTheScreen)
{
    const QRect screen(0, 0, 800, 600);
    const QRect strip(480, 0, 240, 600);
    // The left part is full but for a strip of 100 px at the bottom.
    const std::vector<QRect> taken{QRect(0, 0, 480, 500)};
    const QRect rect(freeSpotLeftOf(screen, strip, QSize(400, 300), taken), QSize(400, 300));
    EXPECT_TRUE(screen.contains(rect));
    EXPECT_EQ(rect.bottom(), screen.bottom()) << "the spot that covers least is at the bottom";
}

} // namespace
