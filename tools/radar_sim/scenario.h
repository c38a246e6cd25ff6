#pragma once
// Objects seen by one simulated sensor: each object slot holds a target that enters the field
// of view at its edge, crosses it on a straight line at its own speed and leaves; a new one
// then enters in the same slot. Everything follows from the seed, so a test that builds the
// same scenario knows every object the simulator sends.

#include "protocol/object_message.h"
#include "tools/radar_sim/random.h"

#include <cstdint>
#include <vector>

namespace radar_sim {

// The field of view the objects stay in.
inline constexpr double kFieldHalfAngleDegrees = 60.0;
inline constexpr double kFieldRangeMetres = 30.0;
inline constexpr int kMaxObjectSlots = 8;

class SensorScenario {
public:
    // sensorNumber is the physical sensor (its first SID); it only picks the random streams.
    SensorScenario(std::uint64_t seed, int sensorNumber, int objectCount, double periodSeconds);

    // The objects of the next measurement cycle, in slot order, and one period of motion.
    std::vector<ObjectReport> nextCycle();

    int objectCount() const { return static_cast<int>(m_tracks.size()); }

private:
    struct Track {
        Random random;
        double x = 0.0, y = 0.0;   // m
        double vx = 0.0, vy = 0.0; // m/s
        int age = 0;               // cycles reported since it entered
        explicit Track(std::uint64_t seed) : random(seed) {}
    };

    void enter(Track& track, bool anywhereOnPath);
    ObjectReport report(Track& track, int slot);

    double m_period;
    std::vector<Track> m_tracks;
};

} // namespace radar_sim
