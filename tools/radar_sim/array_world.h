#pragma once
// One world of moving objects around a vehicle, seen by every sensor of a mounting file. Each
// mounted sensor brings its own movers (a SensorScenario in its true field of view, so it always has
// something to report); a mover is a world object, and every sensor whose field of view holds it
// reports it, in its own frame. Sensors sit at their true poses: the planned ones with the mount
// errors added. The waved-at sensor has an object 0.5 m in front of it for 1.5 s of every 4 s.
//
// Each sensor's n-th cycle shows the world at its n-th step, whatever order the sensors are asked
// in, so all sensors' cycles of one step show the same moment. Same seed, same world.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "array/sensor_pose.h"
#include "protocol/object_message.h"
#include "tools/radar_sim/array_options.h"
#include "tools/radar_sim/scenario.h"

namespace radar_sim {

class ArrayWorld {
public:
    static constexpr double kWaveDistanceMetres = 0.5;
    static constexpr double kWaveEverySeconds = 4.0;
    static constexpr double kWaveForSeconds = 1.5;

    ArrayWorld(const ArrayOptions& array, std::uint64_t seed, int objectsPerSensor, double periodSeconds);

    // The objects sensor `sid` reports in its next cycle, in its own frame: the nearest
    // kMaxObjectSlots of those in its field of view, slots numbered nearest first.
    std::vector<ObjectReport> nextCycle(int sid);

    sensor_array::Pose truePose(int sid) const;

    struct WorldObject {
        sensor_array::Point position; // vehicle frame, m
        sensor_array::Point velocity; // m/s
        int owner = 0;                // the sensor whose mover it is; 0 for the waved object
        bool appeared = false;        // entered at this step
    };
    // The world at the step most recently made (for tests).
    const std::vector<WorldObject>& objects() const { return m_objects; }
    std::uint64_t steps() const { return m_steps; }

private:
    void step();
    ObjectReport seenBy(const sensor_array::Pose& pose, const WorldObject& object) const;

    double m_period;
    std::array<std::optional<SensorScenario>, kSensorCount> m_movers;
    std::array<sensor_array::Pose, kSensorCount> m_truth{};
    std::array<std::uint64_t, kSensorCount> m_cycles{};
    int m_waveSid = 0;
    std::uint64_t m_steps = 0;
    std::vector<WorldObject> m_objects;
    std::vector<sensor_array::Point> m_previous; // positions of the step before, by index
};

} // namespace radar_sim
