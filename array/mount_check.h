#pragma once
// Is every sensor mounted as planned? Where two sensors' fields of view overlap (by the mounting
// file), each cycle is paired with the other sensor's latest cycle when the two are close in time;
// their objects, brought into the vehicle frame, are matched as nearest neighbours within a gate
// (only matches that are unique both ways count). The pairs of the last few seconds give each
// sensor's yaw and position against the file (pose_solver.h), anchored to the reference sensor.
//
// Matching uses the poses as last estimated, so that a sensor turned by several degrees, whose
// far objects land metres from where the file puts them, still finds its partners once the near
// ones have told the estimate. One thread; the caller feeds it cycles in arrival order.

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "array/mounting.h"
#include "array/pose_solver.h"

namespace sensor_array {

struct MountCheckSettings {
    double windowSeconds = 10;       // pairs of the last 10 s count
    double gateMetres = 1.5;         // one object seen by two sensors lands within this
    double pairSeconds = 0.01;       // two cycles at most this far apart see the same moment
    double yawLimitDeg = 2;          // a sensor off by more than this is flagged ...
    double offsetLimitMetres = 0.1;  // ... or placed further than this from its planned position
    int minPairs = 20;               // an overlap with fewer pairs links nothing
    double solveEverySeconds = 1;    // the estimate the matches use is renewed this often
    std::size_t maxPairs = 50000;    // memory bound: the oldest go first
};

class MountCheck {
public:
    explicit MountCheck(Mounting mounting, MountCheckSettings settings = {});

    // A sensor's complete cycle: its objects in its own frame, at `seconds` on the records' clock.
    void addCycle(int sid, double seconds, const std::vector<Point>& objects);
    // The source was reset: forget every cycle and pair.
    void reset();

    // The estimate from the pairs held now; also what the next matches use. addCycle() solves by
    // itself once every solveEverySeconds of the cycles' time.
    Solution solve();
    // The estimate last solved, and how many solves there have been (a change says it is new).
    const Solution& solution() const { return m_solution; }
    std::uint64_t solveCount() const { return m_solveCount; }

    bool flagged(const SensorSolution& sensor) const;
    // "SID 3: yaw +4.8° ± 0.3° against the file, 212 pairs, position +0.01 m, -0.02 m ± 0.01 m",
    // "SID 1: reference", "SID 4: overlaps no chain to the reference", or empty (no pairs).
    std::string describe(int sid, const SensorSolution& sensor) const;
    // One row per mounted sensor, with a heading.
    std::string csv(const Solution& solution) const;

    const Mounting& mounting() const { return m_mounting; }
    const MountCheckSettings& settings() const { return m_settings; }
    std::size_t pairCount() const { return m_pairs.size(); }
    bool overlaps(int a, int b) const { return m_overlap[a - 1][b - 1]; }

private:
    struct Cycle {
        double seconds = 0;
        std::vector<Point> vehicle; // in the vehicle frame, with the last estimate
        std::vector<Point> own;     // as the sensor reported them
    };
    Pose currentPose(int sid) const;
    void match(int a, const Cycle& ca, int b, const Cycle& cb);

    Mounting m_mounting;
    MountCheckSettings m_settings;
    std::array<std::array<bool, kSensorCount>, kSensorCount> m_overlap{};
    std::array<std::optional<Cycle>, kSensorCount> m_latest;
    std::array<PoseError, kSensorCount> m_estimate{};
    Solution m_solution;
    std::uint64_t m_solveCount = 0;
    std::optional<double> m_lastSolveSeconds;
    std::deque<SightingPair> m_pairs;
};

} // namespace sensor_array
