// The simulator's array world against the mounting check, without a bus: what the sensors report
// goes through the object message's encoding, as it would on the bus.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "array/mount_check.h"
#include "tools/radar_sim/array_world.h"
#include "tools/radar_sim/sim_options.h"

using namespace radar_sim;
using namespace sensor_array;

namespace {

// Parses the four-corners array file plus extra through the simulator's own option parser and
// returns only the array part. An outcome other than Run is recorded as a failure, but the options
// are still returned.
ArrayOptions cornersWith(std::vector<std::string> extra)
{
    std::vector<std::string> args{"--array", KELVANORE_FOUR_CORNERS};
    args.insert(args.end(), extra.begin(), extra.end());
    const ParseOutcome parsed = parseOptions(args);
    EXPECT_EQ(parsed.kind, ParseOutcome::Kind::Run) << parsed.message;
    return parsed.options.array;
}

// What a sensor's report decodes to: the bus carries 0.25 m steps.
Point onTheBus(const ObjectReport& report)
{
    // The copy into an 8-byte buffer assumes the payload is at most 8 bytes long.
    const Payload bytes = encodeObject(report);
    std::uint8_t data[8];
    std::copy(bytes.begin(), bytes.end(), data);
    const TargetRecord record = decodeObjectMessage(data, 0);
    return {record.x, record.y};
}

// Runs the world for `steps` cycles of every sensor through a check of the planned mounting.
Solution check(const ArrayOptions& array, int steps, MountCheck& mountCheck)
{
    ArrayWorld world(array, 42, 4, 0.05);
    // Each step feeds one cycle of every sensor from 1 to 4, stamped step * 0.05 s. For example,
    // step 19 is at 0.95 s.
    for (int step = 0; step < steps; ++step) {
        for (int sid = 1; sid <= 4; ++sid) {
            std::vector<Point> points;
            for (const ObjectReport& report : world.nextCycle(sid))
                points.push_back(onTheBus(report));
            mountCheck.addCycle(sid, step * 0.05, points);
        }
        // An intermediate solve runs after steps 19, 39 and so on, and its result is discarded.
        // Only the final solve is returned.
        if (step % 20 == 19)
            mountCheck.solve();
    }
    return mountCheck.solve();
}

} // namespace

TEST(ArrayWorld, AMountErrorIsFoundOnThatSensorAlone)
{
    // The check runs once with no mount error and once with sensor 3 turned; "3:5" is SID:yaw_deg,
    // as the usage message below spells out.
    for (const bool turned : {false, true}) {
        SCOPED_TRACE(turned);
        const ArrayOptions array = cornersWith(turned ? std::vector<std::string>{"--mount-error", "3:5"} : std::vector<std::string>{});
        MountCheck mountCheck(array.mounting);
        const Solution solution = check(array, 400, mountCheck);
        // solution.sensors is indexed by sid - 1. Only sensors 2 to 4 are checked here.
        for (int sid = 2; sid <= 4; ++sid) {
            const SensorSolution& s = solution.sensors[sid - 1];
            SCOPED_TRACE(mountCheck.describe(sid, s));
            ASSERT_EQ(s.status, SensorSolution::Status::Estimated);
            // In the turned run only sensor 3 may be flagged, and in the plain run no sensor may
            // be flagged.
            EXPECT_EQ(mountCheck.flagged(s), turned && sid == 3);
            if (turned && sid == 3) {
                // The estimated yaw error must be within 0.5 degrees of the 5 degrees applied.
                EXPECT_NEAR(s.error.yawDeg, 5, 0.5);
            }
        }
    }
}

// One world object in two sensors' fields: each report, brought back through the planned pose,
// lies on the object (exactly before the bus's 0.25 m steps, within half a step per axis after).
TEST(ArrayWorld, AnObjectSeenByTwoSensorsLiesWhereItIsFromBoth)
{
    const ArrayOptions array = cornersWith({});
    ArrayWorld world(array, 42, 4, 0.05);
    int shared = 0;
    for (int step = 0; step < 200; ++step) {
        // All four sensors are cycled before any comparison, so every report of this step is
        // checked against the same object positions.
        std::array<std::vector<ObjectReport>, 4> cycles;
        for (int sid = 1; sid <= 4; ++sid)
            cycles[sid - 1] = world.nextCycle(sid);
        for (const auto& object : world.objects()) {
            int seenBy = 0;
            for (int sid = 1; sid <= 4; ++sid) {
                for (const ObjectReport& report : cycles[sid - 1]) {
                    const Pose& pose = array.mounting.sensor(sid)->pose;
                    const Point exact = toVehicle(pose, {report.x, report.y});
                    // A report counts as seeing this object only if it maps back to within 1e-9 m
                    // of it, so reports of nearby objects are not matched.
                    if (std::hypot(exact.x - object.position.x, exact.y - object.position.y) > 1e-9)
                        continue;
                    ++seenBy;
                    const Point sent = onTheBus(report);
                    // 0.125 m is half of the 0.25 m step, and 1e-9 allows for floating-point
                    // error.
                    EXPECT_NEAR(sent.x, report.x, 0.125 + 1e-9);
                    EXPECT_NEAR(sent.y, report.y, 0.125 + 1e-9);
                }
            }
            // Counts object-steps that two or more sensors saw.
            shared += seenBy >= 2;
        }
    }
    EXPECT_GT(shared, 50); // the overlaps are used
}

TEST(ArrayWorld, TheWaveIsCloseToTheWavedSensorOnlyAndTheSameSeedGivesTheSameRun)
{
    const ArrayOptions array = cornersWith({"--wave", "2"});
    // Two worlds built with the same seed, 9, must yield the same number of reports and the same
    // encoded bytes, cycle by cycle.
    ArrayWorld world(array, 9, 4, 0.05), again(array, 9, 4, 0.05);
    std::array<int, 4> close{};
    for (int step = 0; step < 200; ++step) { // 10 s: the wave comes three times
        for (int sid = 1; sid <= 4; ++sid) {
            const std::vector<ObjectReport> reports = world.nextCycle(sid);
            const std::vector<ObjectReport> repeated = again.nextCycle(sid);
            ASSERT_EQ(reports.size(), repeated.size());
            for (std::size_t i = 0; i < reports.size(); ++i)
                ASSERT_EQ(encodeObject(reports[i]), encodeObject(repeated[i]));
            for (const ObjectReport& report : reports)
                close[sid - 1] += report.radius < 1.0;
        }
    }
    EXPECT_EQ(close[0], 0);
    // 200 steps of 0.05 s make 10 s. Three waves of 1.5 s at 20 Hz give about 90 close reports, so
    // more than 60 leaves a margin.
    EXPECT_GT(close[1], 60); // 1.5 s of every 4 s at 20 Hz
    EXPECT_EQ(close[2], 0);
    EXPECT_EQ(close[3], 0);
}

TEST(ArrayOptions, BadValuesAndMissingFileAreRefused)
{
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    const std::string corners = KELVANORE_FOUR_CORNERS;
    const std::string bad = ::testing::TempDir() + "/bad-array.conf";
    // The file lists SID 1 twice and SID 12, so both faults must come back joined by "; " in a
    // single message.
    std::ofstream(bad) << "1 0 0 0\n1 0 0 0\n12 0 0 0\n";
    const Case cases[] = {
        {{"--array", bad}, bad + ":2: SID 1 is listed twice (first at line 1); " + bad + ":3: unknown SID \"12\" (sensors are 1 to 9)"},
        {{"--mount-error", "3:5"}, "--mount-error needs --array FILE"},
        {{"--wave", "2"}, "--wave needs --array FILE"},
        {{"--array", corners, "--mount-error", "3"}, "bad value \"3\" for --mount-error: use SID:yaw_deg[:dx_m:dy_m], e.g. 3:5 or 3:-2:0.1:0"},
        {{"--array", corners, "--mount-error", "3:5:1"}, "bad value \"3:5:1\" for --mount-error: use SID:yaw_deg[:dx_m:dy_m], e.g. 3:5 or 3:-2:0.1:0"},
        {{"--array", corners, "--mount-error", "3:5", "--mount-error", "3:1"}, "--mount-error names SID 3 twice"},
        {{"--array", corners, "--mount-error", "7:5"}, "--mount-error: SID 7 is not in " + corners},
        {{"--array", corners, "--wave", "10"}, "bad value \"10\" for --wave: use a SID 1 to 9"},
        {{"--array", corners, "--sensors", "1,5"}, "--sensors: sensor 5 is not in " + corners},
        {{"--array", "/nonexistent.conf"}, "/nonexistent.conf: cannot open: No such file or directory"},
        {{"--array", corners, "--replay", "x.log"}, "--replay puts a log on the bus instead of simulated sensors: --array cannot go with it"},
    };
    // Each case must be refused with exactly the expected message.
    for (const Case& c : cases) {
        const ParseOutcome parsed = parseOptions(c.args);
        EXPECT_EQ(parsed.kind, ParseOutcome::Kind::Error);
        EXPECT_EQ(parsed.message, c.error);
    }
    // Without --sensors, the sensors are the array's four. dx comes from the third field of
    // "3:-2.5:0.1:0".
    const ParseOutcome ok = parseOptions({"--array", corners, "--mount-error", "3:-2.5:0.1:0", "--wave", "2"});
    ASSERT_EQ(ok.kind, ParseOutcome::Kind::Run) << ok.message;
    EXPECT_EQ(ok.options.sensors, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_DOUBLE_EQ(ok.options.array.mountErrors.at(0).error.dx, 0.1);
}
