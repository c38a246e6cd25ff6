/*
 * Tests the mount check on simulated traffic and on hand-made cycles. feed places random points
 * around the vehicle and moves each sensor from its planned pose by a chosen error. It keeps what
 * that sensor's field admits, rounds it as the bus does and passes each sensor's cycle to addCycle
 * with a slightly staggered time. The tests then call solve and check four things: each sensor's
 * status, the estimated error against the injected one, flagged, and the text from describe and
 * csv. The last test calls addCycle directly to show that only cycles close in time are paired and
 * that reset forgets them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>

#include "array/mount_check.h"

using namespace sensor_array;

namespace {

// Parses mounting text as if read from a file named "test" and keeps only the mounting, so any
// parse errors go unchecked.
Mounting mountingOf(const std::string& text)
{
    std::istringstream in(text);
    return parseMounting(in, "test").mounting;
}

// Four corners looking diagonally outward, each overlapping its two neighbours.
Mounting corners()
{
    // Load errors are dropped here as well; the tests rely only on the loaded poses.
    return loadMountingFile(KELVANORE_FOUR_CORNERS).mounting;
}

double quantised(double metres)
{
    // Example: 1.13 m becomes 4.52 quarters, rounds to 5 and comes back as 1.25 m.
    return std::round(metres * 4) / 4; // the object message's 0.25 m step
}

// A world of scattered objects seen through the true poses (the plan with `errors`), each
// sensor reporting what is in its field, quantised as on the bus; `ticks` cycles, 50 ms apart.
void feed(MountCheck& check, const std::array<PoseError, kSensorCount>& errors, int ticks, unsigned seed = 7)
{
    // The fixed default seed makes every run see the same world, so the tolerances below hold from
    // run to run.
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> coordinate(-25, 25);
    for (int tick = 0; tick < ticks; ++tick) {
        // A fresh set of 24 points each tick, each coordinate uniform within 25 m of the vehicle's
        // origin.
        std::vector<Point> world(24);
        for (Point& p : world)
            p = {coordinate(random), coordinate(random)};
        for (int sid = 1; sid <= kSensorCount; ++sid) {
            const SensorMount* mount = check.mounting().sensor(sid);
            // A SID with no mounting line has no sensor and sends no cycles.
            if (mount == nullptr)
                continue;
            // Errors are indexed from zero, so errors[2] moves SID 3.
            const PoseError& e = errors[sid - 1];
            // The sensor's true pose is the planned one plus the error. For example, a planned x
            // of 2.3 with dx 0.3 sees the world from x 2.6, while the check still holds the plan.
            const Pose truth{mount->pose.x + e.dx, mount->pose.y + e.dy, mount->pose.yawDeg + e.yawDeg};
            std::vector<Point> seen;
            for (const Point& p : world) {
                const Point own = toSensor(truth, p);
                // At most eight objects per cycle, taken in world order; points outside the field
                // are never reported.
                if (inFieldOfView(own) && seen.size() < 8)
                    seen.push_back({quantised(own.x), quantised(own.y)});
            }
            // Within one tick the sensors report 1 to 9 ms apart, and ticks are 50 ms apart. For
            // example, tick 3 of SID 2 is stamped 0.152 s.
            check.addCycle(sid, tick * 0.05 + sid * 0.001, seen);
        }
        // Solves after ticks 19, 39 and so on, so from the second block of 20 ticks onwards
        // matching runs against an estimate.
        if (tick % 20 == 19)
            check.solve(); // as the view does now and then: later matches use the estimate
    }
}

} // namespace

// Only SID 3 is turned, by 5°. The check must recover that within 0.5° and flag it, while SID 1
// stays the reference and SIDs 2 and 4 are estimated but not flagged.
TEST(MountCheck, FindsATurnedSensorAndFlagsNoOther)
{
    MountCheck check(corners());
    std::array<PoseError, kSensorCount> errors{};
    errors[2].yawDeg = 5;
    feed(check, errors, 200);
    const Solution solution = check.solve();
    EXPECT_EQ(solution.sensors[0].status, SensorSolution::Status::Reference);
    const SensorSolution& turned = solution.sensors[2];
    ASSERT_EQ(turned.status, SensorSolution::Status::Estimated);
    EXPECT_NEAR(turned.error.yawDeg, 5, 0.5);
    EXPECT_LT(turned.yawSpreadDeg, 0.5);
    EXPECT_TRUE(check.flagged(turned));
    for (int sid : {2, 4}) {
        SCOPED_TRACE(sid);
        EXPECT_EQ(solution.sensors[sid - 1].status, SensorSolution::Status::Estimated);
        EXPECT_FALSE(check.flagged(solution.sensors[sid - 1])) << check.describe(sid, solution.sensors[sid - 1]);
    }
    EXPECT_GT(turned.pairs, 100);
    // rfind from position 0 returns 0 only when the text starts with the prefix.
    EXPECT_EQ(check.describe(3, turned).rfind("SID 3: yaw +", 0), 0u) << check.describe(3, turned);
    EXPECT_NE(check.describe(3, turned).find(" against the file, "), std::string::npos);
}

TEST(MountCheck, AsPlannedNoneIsFlaggedAndAShiftedSensorIs)
{
    // First an unchanged array, where no sensor may be flagged, then one where SID 2 alone is
    // moved and must be the only one flagged.
    for (const bool shifted : {false, true}) {
        SCOPED_TRACE(shifted);
        MountCheck check(corners());
        std::array<PoseError, kSensorCount> errors{};
        if (shifted)
            errors[1] = {0, 0.3, -0.2};
        feed(check, errors, 200);
        const Solution solution = check.solve();
        for (int sid = 1; sid <= 4; ++sid)
            EXPECT_EQ(check.flagged(solution.sensors[sid - 1]), shifted && sid == 2)
                << check.describe(sid, solution.sensors[sid - 1]);
        if (shifted) {
            EXPECT_NEAR(solution.sensors[1].error.dx, 0.3, 0.05);
            EXPECT_NEAR(solution.sensors[1].error.dy, -0.2, 0.05);
        }
    }
}

// Sensors 5 and 6 see each other's objects, but nothing links them to the reference (1): they say
// so instead of a figure. Sensor 9 overlaps nobody.
TEST(MountCheck, ASensorWithoutAChainToTheReferenceSaysSo)
{
    // SID 1 faces backwards and SIDs 5 and 6 sit beside each other facing forwards, so they pair
    // only with each other. SID 9, 50 m to the side and facing away, sees none of the points.
    MountCheck check(mountingOf("1 0 0 180 back\n5 0 0 -10\n6 0 1 10\n9 0 -50 -90\n"));
    feed(check, {}, 100);
    const Solution solution = check.solve();
    EXPECT_EQ(solution.sensors[4].status, SensorSolution::Status::NoChain);
    EXPECT_EQ(check.describe(5, solution.sensors[4]), "SID 5: overlaps no chain to the reference");
    EXPECT_EQ(solution.sensors[8].status, SensorSolution::Status::NoPairs);
    EXPECT_FALSE(check.flagged(solution.sensors[4]));
    // Rows that have no estimate leave all figure columns empty. The reference row reports 0
    // pairs, and the name column is empty when the file gave no name.
    EXPECT_EQ(check.csv(solution), "sid,name,status,yaw_deg,yaw_spread_deg,dx_m,dy_m,position_spread_m,pairs,flagged\n"
                                   "1,back,reference,,,,,,0,no\n"
                                   "5,,no chain,,,,,," + std::to_string(solution.sensors[4].pairs) + ",no\n"
                                   "6,,no chain,,,,,," + std::to_string(solution.sensors[5].pairs) + ",no\n"
                                   "9,,no pairs,,,,,,0,no\n");
}

// Cycles further apart in time than a moment are not paired, and a reset forgets everything.
TEST(MountCheck, PairsOnlyCyclesOfOneMomentAndForgetsOnReset)
{
    // Both sensors report the same vehicle point (10, 0) in their own frames. Cycles at 1.0 s and
    // 1.1 s are 100 ms apart and do not pair. A cycle at 1.105 s lies 5 ms from the 1.1 s one and
    // gives one pair. After reset, the 1.11 s cycle has nothing left to pair with.
    MountCheck check(corners());
    const std::vector<Point> ahead1{toSensor(check.mounting().sensor(1)->pose, {10, 0})};
    const std::vector<Point> ahead2{toSensor(check.mounting().sensor(2)->pose, {10, 0})};
    check.addCycle(1, 1.0, ahead1);
    check.addCycle(2, 1.1, ahead2);
    EXPECT_EQ(check.pairCount(), 0u);
    check.addCycle(1, 1.105, ahead1);
    EXPECT_EQ(check.pairCount(), 1u);
    check.reset();
    EXPECT_EQ(check.pairCount(), 0u);
    check.addCycle(2, 1.11, ahead2);
    EXPECT_EQ(check.pairCount(), 0u);
}
