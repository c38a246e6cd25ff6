// Whether the Test Tool finds a screen, decided before Qt starts as Qt picks its platform.
#include <gtest/gtest.h>

#include <ostream>

#include "test_tool/app/display_check.h"

namespace {

// One row: a name used both for the test's name and its printout, the five settings in the order
// listed above kCases, and whether a screen should be found.
struct DisplayCase {
    const char* name;
    DisplaySettings settings;
    bool usable;
};

// Lets GoogleTest print a failing case by its name instead of its raw bytes.
void PrintTo(const DisplayCase& c, std::ostream* out)
{
    *out << c.name;
}

// platformArgument, displayArgument, QT_QPA_PLATFORM, DISPLAY, WAYLAND_DISPLAY
const DisplayCase kCases[] = {
    {"NothingSet", {"", "", "", "", ""}, false},
    {"X11Display", {"", "", "", ":0", ""}, true},
    {"WaylandDisplay", {"", "", "", "", "wayland-0"}, true},
    {"OffscreenNeedsNoScreen", {"", "", "offscreen", "", ""}, true},
    {"OffscreenWithPluginOptions", {"", "", "offscreen:fontengine=freetype", "", ""}, true},
    {"XcbAskedWithoutDisplay", {"", "", "xcb", "", "wayland-0"}, false},
    {"WaylandAskedWithoutWaylandDisplay", {"", "", "wayland", ":0", ""}, false},
    {"ListFallsBackToTheSecond", {"", "", "wayland;xcb", ":0", ""}, true},
    {"ListWithNothingUsable", {"", "", "wayland;xcb", "", ""}, false},
    {"ArgumentWinsOverTheEnvironment", {"offscreen", "", "xcb", "", ""}, true},
    {"ArgumentXcbWithoutDisplay", {"xcb", "", "offscreen", "", ""}, false},
    {"DisplayArgumentIsADisplay", {"", ":1", "", "", ""}, true},
};

class DisplayCheckTest : public testing::TestWithParam<DisplayCase> {};

TEST_P(DisplayCheckTest, Decides)
{
    const DisplayCase& c = GetParam();
    // An empty result means a display is usable; anything else is the reason none is, so emptiness
    // is compared with usable.
    const std::string missing = missingDisplay(c.settings);
    EXPECT_EQ(missing.empty(), c.usable) << missing;
    if (!c.usable) {
        // A refusal must be a single line starting with "no display".
        EXPECT_TRUE(missing.starts_with("no display")) << missing;
        EXPECT_EQ(missing.find('\n'), std::string::npos) << "one line";
    }
}

// The name generator names each test after its case, so names must stay unique and valid as test
// identifiers.
INSTANTIATE_TEST_SUITE_P(Cases, DisplayCheckTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<DisplayCase>& info) { return std::string(info.param.name); });

} // namespace
