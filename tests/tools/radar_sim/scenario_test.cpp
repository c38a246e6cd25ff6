/*
 * Checks the per-sensor object scenario that the simulator draws its objects from. The tests check
 * that the seed and sensor number fix every cycle, and that each slot moves the same however many
 * slots run. They also check that each report stays inside the field of view and the encodable
 * ranges, with polar and Cartesian fields that agree, and that objects move by bounded, nonzero
 * steps. Each scenario is built as (seed, sensor, object count, period in seconds) and read one
 * cycle at a time through nextCycle.
 */
#include "tools/radar_sim/scenario.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace radar_sim;

namespace {

// Cycle period in seconds: 50 ms, the same as the simulator's default --period of 50.
constexpr double kPeriod = 0.05;

// Compares only x, y and signal level, in order, so two lists can pass here and still differ in
// speed or flags.
bool sameObjects(const std::vector<ObjectReport>& a, const std::vector<ObjectReport>& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // The comparison is exact because determinism means identical values, not merely close
        // ones.
        if (a[i].x != b[i].x || a[i].y != b[i].y || a[i].signalLevel != b[i].signalLevel)
            return false;
    }
    return true;
}

TEST(SensorScenario, SameSeedGivesTheSameObjectsAndOtherSeedsOrSensorsDiffer)
{
    // a and b share seed and sensor, otherSeed changes only the seed and otherSensor only the
    // sensor number, so each difference can be traced to one argument.
    SensorScenario a(42, 3, 4, kPeriod), b(42, 3, 4, kPeriod);
    SensorScenario otherSeed(43, 3, 4, kPeriod), otherSensor(42, 4, 4, kPeriod);
    bool seedDiffers = false, sensorDiffers = false;
    for (int cycle = 0; cycle < 200; ++cycle) {
        const auto objects = a.nextCycle();
        ASSERT_TRUE(sameObjects(objects, b.nextCycle())) << "cycle " << cycle;
        // Differences are collected over all 200 cycles, so a single differing cycle is enough for
        // each flag.
        seedDiffers |= !sameObjects(objects, otherSeed.nextCycle());
        sensorDiffers |= !sameObjects(objects, otherSensor.nextCycle());
    }
    EXPECT_TRUE(seedDiffers);
    EXPECT_TRUE(sensorDiffers);
}

TEST(SensorScenario, SlotsDoNotDependOnHowManyObjectsAreSimulated)
{
    // Same seed and sensor with 2 and 8 slots: the first two slots must follow the same paths in
    // both, so adding objects cannot disturb the existing ones.
    SensorScenario few(7, 1, 2, kPeriod), many(7, 1, 8, kPeriod);
    for (int cycle = 0; cycle < 100; ++cycle) {
        auto firstTwo = many.nextCycle();
        // Keeps only the first two of the eight reports to compare with the two-slot scenario.
        firstTwo.resize(2);
        ASSERT_TRUE(sameObjects(few.nextCycle(), firstTwo)) << "cycle " << cycle;
    }
}

// Over a long run every object stays in the field of view and in the encodable ranges, its
// fields agree with each other, and objects keep entering, crossing and leaving in every slot.
TEST(SensorScenario, ObjectsEnterCrossAndLeaveInsideTheFieldOfView)
{
    constexpr int kSlots = 8;
    // Sensor 9 with eight slots for 20000 cycles, which is 1000 s at the 50 ms period.
    SensorScenario scenario(1234, 9, kSlots, kPeriod);
    int entries[kSlots] = {};
    for (int cycle = 0; cycle < 20000; ++cycle) {
        const auto objects = scenario.nextCycle();
        ASSERT_EQ(objects.size(), static_cast<std::size_t>(kSlots));
        for (int slot = 0; slot < kSlots; ++slot) {
            const ObjectReport& o = objects[slot];
            // Reports come in slot order, and objectIndex equals the report's position in the
            // vector.
            ASSERT_EQ(o.objectIndex, slot);
            ASSERT_GE(o.radius, 0.0);
            ASSERT_LE(o.radius, kFieldRangeMetres);
            ASSERT_LE(std::abs(o.angle), kFieldHalfAngleDegrees);
            ASSERT_GE(o.x, 0.0);
            // Radius and angle must be the polar form of (x, y), with the angle in degrees; the
            // 1e-9 tolerance allows only rounding.
            ASSERT_NEAR(o.radius, std::hypot(o.x, o.y), 1e-9);
            ASSERT_NEAR(o.angle, std::atan2(o.y, o.x) * 180.0 / M_PI, 1e-9);
            ASSERT_GE(o.relativeSpeed, -64.0);
            ASSERT_LE(o.relativeSpeed, 63.5);
            ASSERT_GE(o.signalLevel, 0.0);
            ASSERT_LE(o.signalLevel, 255.0);
            ASSERT_GE(o.triggerEvent, 0);
            ASSERT_LE(o.triggerEvent, 3);
            // appearanceStatus is set on the first cycle of a new object, so summing it counts the
            // entries in each slot.
            entries[slot] += o.appearanceStatus ? 1 : 0;
        }
    }
    // 1000 s of motion at 2 … 12 m/s across a 30 m field: many objects per slot.
    for (int slot = 0; slot < kSlots; ++slot)
        EXPECT_GT(entries[slot], 20) << "slot " << slot;
}

TEST(SensorScenario, ObjectsMoveSmoothlyBetweenCycles)
{
    SensorScenario scenario(99, 2, 4, kPeriod);
    // The first cycle is the baseline for the first step.
    auto previous = scenario.nextCycle();
    for (int cycle = 0; cycle < 2000; ++cycle) {
        const auto objects = scenario.nextCycle();
        for (std::size_t slot = 0; slot < objects.size(); ++slot) {
            if (objects[slot].appearanceStatus)
                continue; // a new object, elsewhere
            const double step = std::hypot(objects[slot].x - previous[slot].x, objects[slot].y - previous[slot].y);
            // At most 12 m/s for 0.05 s gives a step of at most 0.6 m, plus a little slack for
            // rounding.
            ASSERT_LE(step, 12.0 * kPeriod + 1e-9) << "cycle " << cycle << " slot " << slot;
            // An object that continues must also move by some amount every cycle.
            ASSERT_GT(step, 0.0);
        }
        previous = objects;
    }
}

} // namespace
