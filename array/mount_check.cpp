/*
 * Checks each sensor's mounting against its planned pose using objects that two sensors see
 * together. The constructor records, for each ordered pair of mounted sensors, whether a's field
 * of view reaches into b's. addCycle() keeps each sensor's latest cycle and moves its objects into
 * the vehicle frame using the current estimate. It matches them against the latest cycles of
 * overlapping sensors and appends unique pairs to a queue bounded by time and count. Every
 * solveEverySeconds of cycle time it calls solve(), whose errors become m_estimate for the next
 * transforms; describe() and csv() render a Solution.
 */
#include "array/mount_check.h"

#include <cmath>
#include <cstdio>

namespace sensor_array {

namespace {

// Sample points of a field of view: every metre of range, every 5° of angle.
bool fieldsOverlap(const Pose& a, const Pose& b)
{
    // One sampled point of a's field inside b's field is enough. Each point is taken to the
    // vehicle frame with a's pose, then into b's frame.
    for (double range = 1; range <= kFieldRangeMetres; range += 1)
        for (double angle = -kFieldHalfAngleDegrees; angle <= kFieldHalfAngleDegrees; angle += 5) {
            const Point inA{range * std::cos(radians(angle)), range * std::sin(radians(angle))};
            if (inFieldOfView(toSensor(b, toVehicle(a, inA))))
                return true;
        }
    return false;
}

double squaredDistance(Point p, Point q)
{
    // Kept squared so that match() can compare it with gateMetres² without a square root.
    return (p.x - q.x) * (p.x - q.x) + (p.y - q.y) * (p.y - q.y);
}

std::string format(const char* pattern, auto... values)
{
    char text[200];
    std::snprintf(text, sizeof text, pattern, values...);
    return text;
}

} // namespace

MountCheck::MountCheck(Mounting mounting, MountCheckSettings settings)
    : m_mounting(std::move(mounting)), m_settings(settings)
{
    // Each ordered pair is tested on its own, because fieldsOverlap() looks only from a's field
    // into b's. A sensor with itself, and any pair with an unmounted sensor, stays false.
    for (int a = 1; a <= kSensorCount; ++a)
        for (int b = 1; b <= kSensorCount; ++b)
            if (a != b && m_mounting.sensor(a) && m_mounting.sensor(b))
                m_overlap[a - 1][b - 1] = fieldsOverlap(m_mounting.sensor(a)->pose, m_mounting.sensor(b)->pose);
}

void MountCheck::reset()
{
    for (auto& cycle : m_latest)
        cycle.reset();
    m_pairs.clear();
    m_estimate = {};
    m_solution = {};
    // Counted like a solve, so a caller watching solveCount() sees the emptied solution as new.
    ++m_solveCount;
    // Cleared so the first cycle after the reset solves at once.
    m_lastSolveSeconds.reset();
}

Pose MountCheck::currentPose(int sid) const
{
    // Needs a mounted sid, since sensor() is null otherwise. The estimate is zero for any sensor
    // the last solve did not estimate, so that sensor keeps its planned pose.
    Pose pose = m_mounting.sensor(sid)->pose;
    const PoseError& e = m_estimate[sid - 1];
    return {pose.x + e.dx, pose.y + e.dy, pose.yawDeg + e.yawDeg};
}

void MountCheck::addCycle(int sid, double seconds, const std::vector<Point>& objects)
{
    if (m_mounting.sensor(sid) == nullptr)
        return;
    std::optional<Cycle>& slot = m_latest[sid - 1];
    if (!slot)
        slot.emplace();
    Cycle& cycle = *slot;
    cycle.seconds = seconds;
    // Both frames are kept: vehicle points for gating now, own points for the pairs, to which the
    // solver applies its own trial errors.
    cycle.own = objects;
    const Pose pose = currentPose(sid);
    const double c = std::cos(radians(pose.yawDeg)), s = std::sin(radians(pose.yawDeg));
    cycle.vehicle.clear();
    for (const Point& p : objects) // toVehicle with the turn computed once
        cycle.vehicle.push_back({pose.x + c * p.x - s * p.y, pose.y + s * p.x + c * p.y});

    // Only each partner's latest cycle is tried, and only within pairSeconds. With 0.01 s, a cycle
    // at 5.000 s pairs with one at 4.995 s but not with one at 4.98 s.
    for (int other = 1; other <= kSensorCount; ++other) {
        if (other == sid || !m_overlap[sid - 1][other - 1] || !m_latest[other - 1])
            continue;
        const Cycle& partner = *m_latest[other - 1];
        if (std::abs(partner.seconds - seconds) <= m_settings.pairSeconds)
            match(sid, cycle, other, partner);
    }
    // Pairs arrive in time order, so the oldest are at the front. Example: at 25 s with a 10 s
    // window, pairs stamped before 15 s go; past maxPairs the oldest go as well.
    while (!m_pairs.empty()
           && (m_pairs.front().seconds < seconds - m_settings.windowSeconds || m_pairs.size() > m_settings.maxPairs))
        m_pairs.pop_front();
    // Also solves when the clock goes backwards, as when a replay restarts. The first cycle after
    // construction or reset always solves.
    if (!m_lastSolveSeconds || seconds - *m_lastSolveSeconds >= m_settings.solveEverySeconds
        || seconds < *m_lastSolveSeconds) {
        m_lastSolveSeconds = seconds;
        solve();
    }
}

void MountCheck::match(int a, const Cycle& ca, int b, const Cycle& cb)
{
    const double gate = m_settings.gateMetres * m_settings.gateMetres; // squared, as the distances
    // Matches must be unique both ways. Object i needs exactly one partner within the gate, and
    // that partner exactly one of a's objects within the gate. Example: two of a's objects, each
    // within 1.5 m of one b object, give back = 2 and no pair.
    for (std::size_t i = 0; i < ca.vehicle.size(); ++i) {
        int within = 0;
        std::size_t partner = 0;
        for (std::size_t j = 0; j < cb.vehicle.size(); ++j)
            if (squaredDistance(ca.vehicle[i], cb.vehicle[j]) <= gate) {
                ++within;
                partner = j;
            }
        if (within != 1)
            continue; // none, or ambiguous
        int back = 0;
        for (const Point& p : ca.vehicle)
            if (squaredDistance(p, cb.vehicle[partner]) <= gate)
                ++back;
        if (back == 1)
            m_pairs.push_back({a, b, ca.own[i], cb.own[partner], std::max(ca.seconds, cb.seconds)});
    }
}

Solution MountCheck::solve()
{
    // Null for unmounted sensors; the solver skips pairs that touch them.
    std::array<const Pose*, kSensorCount> planned{};
    for (int sid = 1; sid <= kSensorCount; ++sid)
        if (const SensorMount* mount = m_mounting.sensor(sid))
            planned[sid - 1] = &mount->pose;
    ++m_solveCount;
    m_solution = solvePoseErrors(planned, m_mounting.referenceSid(),
                                 std::vector<SightingPair>(m_pairs.begin(), m_pairs.end()), m_settings.minPairs,
                                 m_estimate);
    // Only estimated sensors keep an error. The reference and unchained sensors return to their
    // planned pose for the next matches.
    for (int i = 0; i < kSensorCount; ++i)
        m_estimate[i] = m_solution.sensors[i].status == SensorSolution::Status::Estimated ? m_solution.sensors[i].error
                                                                                            : PoseError{};
    return m_solution;
}

bool MountCheck::flagged(const SensorSolution& s) const
{
    // Example with a 0.1 m limit: dx 0.06 and dy 0.08 give exactly 0.1, which is not flagged; a
    // yaw of −2.5° against a 2° limit is.
    return s.status == SensorSolution::Status::Estimated
           && (std::abs(s.error.yawDeg) > m_settings.yawLimitDeg
               || std::hypot(s.error.dx, s.error.dy) > m_settings.offsetLimitMetres);
}

std::string MountCheck::describe(int sid, const SensorSolution& s) const
{
    switch (s.status) {
    case SensorSolution::Status::NoPairs:
        // A sensor without pairs gives an empty string, so callers can skip it.
        return {};
    case SensorSolution::Status::Reference:
        return format("SID %d: reference", sid);
    case SensorSolution::Status::NoChain:
        return format("SID %d: overlaps no chain to the reference", sid);
    case SensorSolution::Status::Estimated:
        break;
    }
    return format("SID %d: yaw %+.1f\u00b0 \u00b1 %.1f\u00b0 against the file, %d pairs, position %+.2f m, %+.2f m \u00b1 %.2f m%s",
                  sid, s.error.yawDeg, s.yawSpreadDeg, s.pairs, s.error.dx, s.error.dy, s.offsetSpread,
                  flagged(s) ? " (not as planned)" : "");
}

std::string MountCheck::csv(const Solution& solution) const
{
    // Indexed by the status's integer value, so this order must follow the declaration of
    // SensorSolution::Status.
    static const char* const kStatus[] = {"no pairs", "reference", "no chain", "estimated"};
    std::string text = "sid,name,status,yaw_deg,yaw_spread_deg,dx_m,dy_m,position_spread_m,pairs,flagged\n";
    for (int sid = 1; sid <= kSensorCount; ++sid) {
        const SensorMount* mount = m_mounting.sensor(sid);
        if (mount == nullptr)
            continue;
        const SensorSolution& s = solution.sensors[sid - 1];
        std::string name = mount->name;
        // Quoted as CSV requires: the name a,"b becomes "a,""b".
        if (name.find_first_of(",\"") != std::string::npos) {
            std::string quoted = "\"";
            for (char c : name)
                quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
            name = quoted + "\"";
        }
        text += std::to_string(sid) + "," + name + "," + kStatus[static_cast<int>(s.status)];
        if (s.status == SensorSolution::Status::Estimated)
            text += format(",%.2f,%.2f,%.3f,%.3f,%.3f,%d,%s\n", s.error.yawDeg, s.yawSpreadDeg, s.error.dx, s.error.dy,
                           s.offsetSpread, s.pairs, flagged(s) ? "yes" : "no");
        else
            text += format(",,,,,,%d,no\n", s.pairs);
    }
    return text;
}

} // namespace sensor_array
