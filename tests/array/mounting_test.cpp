/*
 * Tests mounting files and sensor geometry. parseMounting reads sensor, vehicle and reference
 * lines and comments from a stream and normalises the yaw. It reports each bad line as "file:line:
 * message" and still keeps the valid lines. loadMountingFile adds checks on the file itself and
 * falls back to nine default sensors when it cannot read the file. The remaining tests cover the
 * transforms between the sensor and vehicle frames, the field-of-view limits, and
 * defaultMountingPath's choice of file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "array/mounting.h"

using namespace sensor_array;

namespace {

// Every error message below is prefixed with this name.
MountingLoad parse(const std::string& text)
{
    std::istringstream in(text);
    return parseMounting(in, "rig.conf");
}

} // namespace

TEST(MountingFile, ReadsSensorsVehicleReferenceNamesAndComments)
{
    // The checks show three parsing rules: a name may contain spaces and ends where a # comment
    // starts, blank and comment-only lines are skipped, and any run of spaces separates fields.
    const MountingLoad load = parse("# four corners\n"
                                    "vehicle 4.6 1.9\n"
                                    "reference 2\n"
                                    "1  2.3 -0.95 -45 front left   # the driver's side\n"
                                    "2 2.3 0.95 45\n"
                                    "\n"
                                    "3 -2.3 0.95 -225 rear-right\n");
    EXPECT_TRUE(load.errors.empty()) << load.errors.front();
    const Mounting& m = load.mounting;
    ASSERT_NE(m.sensor(1), nullptr);
    EXPECT_EQ(m.sensor(1)->name, "front left");
    EXPECT_DOUBLE_EQ(m.sensor(1)->pose.y, -0.95);
    EXPECT_DOUBLE_EQ(m.sensor(1)->pose.yawDeg, -45);
    EXPECT_EQ(m.sensor(2)->name, "");
    // Yaw is normalised to one turn: -225 + 360 = 135.
    EXPECT_DOUBLE_EQ(m.sensor(3)->pose.yawDeg, 135); // -225° is the same direction
    // An unlisted SID gives nullptr rather than a default sensor.
    EXPECT_EQ(m.sensor(4), nullptr);
    ASSERT_TRUE(m.vehicle);
    EXPECT_DOUBLE_EQ(m.vehicle->length, 4.6);
    // An explicit reference line overrides the default of the lowest SID.
    EXPECT_EQ(m.referenceSid(), 2);
}

TEST(MountingFile, ReferenceDefaultsToTheLowestSid)
{
    // File order does not matter: 7 then 4 still gives 4. With no sensors at all the reference is
    // 0.
    EXPECT_EQ(parse("7 0 0 0\n4 1 0 0\n").mounting.referenceSid(), 4);
    EXPECT_EQ(parse("").mounting.referenceSid(), 0);
}

// Each bad line is named by file and line, left out, and the valid lines around it are kept.
TEST(MountingFile, BadLinesAreNamedAndTheRestIsKept)
{
    struct Case {
        const char* line;
        const char* error;
    };
    const Case cases[] = {
        {"12 0 0 0", "rig.conf:2: unknown SID \"12\" (sensors are 1 to 9)"},
        {"0 0 0 0", "rig.conf:2: unknown SID \"0\" (sensors are 1 to 9)"},
        {"x3 0 0 0", "rig.conf:2: unknown SID \"x3\" (sensors are 1 to 9)"},
        {"3 1,5 0 0", "rig.conf:2: bad number \"1,5\" for x_m"},
        {"3 1 nan 0", "rig.conf:2: bad number \"nan\" for y_m"},
        {"3 1 0 inf", "rig.conf:2: bad number \"inf\" for yaw_deg"},
        {"3 1 0", "rig.conf:2: expected: SID x_m y_m yaw_deg [name], or vehicle or reference"},
        {"3 1e9 0 0", "rig.conf:2: x_m 1e9 is out of range (at most 100 either way)"},
        {"1 0 0 0 again", "rig.conf:2: SID 1 is listed twice (first at line 1)"},
        {"vehicle 4", "rig.conf:2: expected: vehicle length_m width_m"},
        {"vehicle -4 2", "rig.conf:2: the vehicle's length and width must be above 0"},
        {"reference 5", "rig.conf:2: reference SID 5 has no mounting line"},
        {"reference ten", "rig.conf:2: unknown SID \"ten\" (sensors are 1 to 9)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const MountingLoad load = parse(std::string("1 0 0 0 first\n") + c.line + "\n2 1 0 90\n");
        ASSERT_EQ(load.errors.size(), 1u);
        EXPECT_EQ(load.errors[0], c.error);
        EXPECT_EQ(load.mounting.sensor(1)->name, "first");
        EXPECT_NE(load.mounting.sensor(2), nullptr);
        EXPECT_EQ(load.mounting.referenceSid(), 1);
    }
}

TEST(MountingFile, AFileThatCannotBeReadGivesTheLineOfNine)
{
    struct Case {
        std::string path;
        std::string error;
    };
    // One byte over the limit and made only of '#', so the file would parse as a comment: only the
    // size check can reject it.
    const std::string big = ::testing::TempDir() + "/big-array.conf";
    std::ofstream(big) << std::string(kMaxMountingFileBytes + 1, '#');
    const Case cases[] = {
        {"/nonexistent/array.conf", "/nonexistent/array.conf: cannot open: No such file or directory"},
        {"/dev/zero", "/dev/zero: not a regular file"},
        {big, big + ": too large for a mounting file (at most 65536 bytes)"},
    };
    for (const Case& c : cases) {
        const MountingLoad load = loadMountingFile(c.path);
        ASSERT_EQ(load.errors.size(), 1u);
        EXPECT_EQ(load.errors[0], c.error);
        // Every failure still returns the default mounting, which reaches SID 9.
        EXPECT_NE(load.mounting.sensor(9), nullptr);
    }
    const MountingLoad load = loadMountingFile("/nonexistent/array.conf");
    // The default places nine sensors in a row with y = sid - 5: SID 1 at -4 m, SID 9 at +4 m, and
    // all with yaw 0.
    for (int sid = 1; sid <= 9; ++sid) {
        ASSERT_NE(load.mounting.sensor(sid), nullptr);
        EXPECT_DOUBLE_EQ(load.mounting.sensor(sid)->pose.y, sid - 5.0);
        EXPECT_DOUBLE_EQ(load.mounting.sensor(sid)->pose.yawDeg, 0);
    }
}

TEST(SensorPose, TransformsBothWaysWithYawTowardsY)
{
    // Yaw 90 turns the sensor's forward axis to vehicle +y. A point 3 m ahead therefore lands at
    // (2, -1 + 3) = (2, 2), and the sensor's (0, -1) lands at (2 + 1, -1).
    const Pose pose{2, -1, 90}; // looking to the right
    const Point ahead = toVehicle(pose, {3, 0});
    EXPECT_NEAR(ahead.x, 2, 1e-12);
    EXPECT_NEAR(ahead.y, 2, 1e-12);
    const Point left = toVehicle(pose, {0, -1}); // the sensor's left is the vehicle's front
    EXPECT_NEAR(left.x, 3, 1e-12);
    EXPECT_NEAR(left.y, -1, 1e-12);
    // toSensor undoes toVehicle for the same pose, within rounding.
    const Point back = toSensor({-2.3, 0.95, 135}, toVehicle({-2.3, 0.95, 135}, {7.25, -3.5}));
    EXPECT_NEAR(back.x, 7.25, 1e-12);
    EXPECT_NEAR(back.y, -3.5, 1e-12);
    // atan(17/10) is about 59.5°, inside the limit, while atan(18/10) is about 60.9°. (29, 10)
    // lies about 30.7 m away, and a point with negative x is behind the sensor.
    EXPECT_TRUE(inFieldOfView({10, 17}));
    EXPECT_FALSE(inFieldOfView({10, 18}));  // beyond 60°
    EXPECT_FALSE(inFieldOfView({29, 10}));  // beyond 30 m
    EXPECT_FALSE(inFieldOfView({-0.1, 0}));
}

TEST(MountingFile, TheFileToReadComesFromTheVariableElseBesideTheChannelFile)
{
    // An explicit path wins. An empty or null one falls back to array.conf in the channel file's
    // folder, and without that file, or without a channel file, the result is empty.
    const std::string folder = ::testing::TempDir() + "/mounting-beside";
    std::filesystem::create_directories(folder + "/empty");
    std::ofstream(folder + "/array.conf") << "1 0 0 0\n";
    const std::string channels = folder + "/can.conf";
    EXPECT_EQ(defaultMountingPath("rig.conf", channels.c_str()), "rig.conf");
    EXPECT_EQ(defaultMountingPath("", channels.c_str()), folder + "/array.conf");
    EXPECT_EQ(defaultMountingPath(nullptr, (folder + "/empty/can.conf").c_str()), "");
    EXPECT_EQ(defaultMountingPath(nullptr, nullptr), "");
}
