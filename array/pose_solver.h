#pragma once
// The least-squares estimate of each sensor's pose error from pairs of sightings of one object by
// two sensors. Overlaps tell poses only relative to each other, so the reference sensor's error is
// held at zero and the others are estimated through chains of overlaps from it. Gauss-Newton on the
// exact transform (a few iterations: the errors are a few degrees and centimetres).

#include <array>
#include <vector>

#include "array/sensor_pose.h"
#include "protocol/identifiers.h"

namespace sensor_array {

// One object seen by sensors a and b in the same cycle pair, in their own frames.
struct SightingPair {
    int a = 0, b = 0; // SIDs
    Point inA, inB;
    double seconds = 0; // when (the later of the two cycles)
};

// A pose error: the true pose is the planned one with these added.
struct PoseError {
    double yawDeg = 0;
    double dx = 0, dy = 0;
};

struct SensorSolution {
    enum class Status {
        NoPairs,   // no pair with any sensor: nothing to say
        Reference, // the anchor: its error is zero by definition
        NoChain,   // it overlaps others, but no chain of overlaps reaches the reference
        Estimated,
    };
    Status status = Status::NoPairs;
    PoseError error;
    double yawSpreadDeg = 0;   // one standard deviation
    double offsetSpread = 0;   // m, one standard deviation of the position
    int pairs = 0;             // pairs this sensor is in: those the fit used, or without a chain all
};

struct Solution {
    std::array<SensorSolution, kSensorCount> sensors;
    int pairsUsed = 0;
};

// `planned` holds the poses of the mounting file (absent sensors: null entries are skipped);
// `minPairs` is how many pairs an overlap needs to count as a link of a chain; `start` is where the
// iterations begin (a previous solution makes them few).
Solution solvePoseErrors(const std::array<const Pose*, kSensorCount>& planned, int reference,
                         const std::vector<SightingPair>& pairs, int minPairs,
                         const std::array<PoseError, kSensorCount>& start = {});

} // namespace sensor_array
