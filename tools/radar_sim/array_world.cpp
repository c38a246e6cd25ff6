/*
 * Builds one shared world from each mounted sensor's movers and lets every sensor see it from its
 * true pose. The constructor adds any mount error to the planned pose and creates one
 * SensorScenario per mounted SID. step advances the world one period: it turns each mover's report
 * from its owner's frame into the vehicle frame and adds the wave object. nextCycle steps the
 * world until it reaches the asking sensor's cycle, then projects the objects into that sensor's
 * frame through seenBy.
 */
#include "tools/radar_sim/array_world.h"

#include <algorithm>
#include <cmath>

namespace radar_sim {

using sensor_array::Point;
using sensor_array::Pose;

namespace {

// Metres per second to kilometres per hour.
constexpr double kKmhPerMs = 3.6;

} // namespace

ArrayWorld::ArrayWorld(const ArrayOptions& array, std::uint64_t seed, int objectsPerSensor, double periodSeconds)
    : m_period(periodSeconds), m_waveSid(array.waveSid)
{
    for (int sid = 1; sid <= kSensorCount; ++sid) {
        const sensor_array::SensorMount* mount = array.mounting.sensor(sid);
        if (mount == nullptr)
            continue;
        Pose truth = mount->pose;
        // The error is added to the planned pose, e.g. a planned yaw of 30 with --mount-error 3:5
        // gives a true yaw of 35.
        for (const MountError& m : array.mountErrors) {
            if (m.sid == sid) {
                truth.yawDeg += m.error.yawDeg;
                truth.x += m.error.dx;
                truth.y += m.error.dy;
            }
        }
        // Unmounted SIDs keep a default Pose and no movers, and step skips them.
        m_truth[sid - 1] = truth;
        // The movers' streams are those a sensor of this number has alone: --array changes where
        // the objects are seen from, not which paths they take.
        m_movers[sid - 1].emplace(seed, sid, objectsPerSensor, periodSeconds);
    }
}

Pose ArrayWorld::truePose(int sid) const
{
    // `sid` is 1-based and must lie in 1..kSensorCount; it is not checked here.
    return m_truth[sid - 1];
}

void ArrayWorld::step()
{
    ++m_steps;
    // The last step's positions are saved before the objects are rebuilt, so velocities can be
    // derived from them.
    m_previous.clear();
    for (const WorldObject& object : m_objects)
        m_previous.push_back(object.position);
    std::vector<WorldObject> objects;
    for (int sid = 1; sid <= kSensorCount; ++sid) {
        if (!m_movers[sid - 1])
            continue;
        for (const ObjectReport& report : m_movers[sid - 1]->nextCycle()) {
            WorldObject object;
            object.position = sensor_array::toVehicle(m_truth[sid - 1], {report.x, report.y});
            object.owner = sid;
            object.appeared = report.appearanceStatus;
            const std::size_t index = objects.size();
            // A velocity is derived only when the object at the same index one step ago had the
            // same owner and this one did not just appear. For example, x going from 10.0 to 10.5
            // m with a 0.05 s period gives 10 m/s. In every other case the velocity stays zero.
            if (!object.appeared && index < m_previous.size() && m_objects[index].owner == sid)
                object.velocity = {(object.position.x - m_previous[index].x) / m_period,
                                   (object.position.y - m_previous[index].y) / m_period};
            objects.push_back(object);
        }
    }
    // Step n shows time (n-1)·period, so the first step is at 0. With a 4 s cycle and 1.5 s on,
    // the wave is present for now in [0, 1.5), [4, 5.5) and so on.
    const double now = static_cast<double>(m_steps - 1) * m_period;
    if (m_waveSid != 0 && std::fmod(now, kWaveEverySeconds) < kWaveForSeconds) {
        WorldObject wave;
        // The wave object sits 0.5 m along the sensor's x axis, with owner 0 and zero velocity.
        wave.position = sensor_array::toVehicle(m_truth[m_waveSid - 1], {kWaveDistanceMetres, 0});
        objects.push_back(wave);
    }
    m_objects = std::move(objects);
}

ObjectReport ArrayWorld::seenBy(const Pose& pose, const WorldObject& object) const
{
    // boresight is the vehicle-frame image of the sensor's (1, 0) minus the sensor's position,
    // i.e. the sensor's x axis as seen in the vehicle frame.
    const Point own = sensor_array::toSensor(pose, object.position);
    const Point ahead = sensor_array::toVehicle(pose, {1, 0});
    const Point boresight{ahead.x - pose.x, ahead.y - pose.y};
    // The velocity in the sensor's frame: turned like the position, without the shift.
    const Point v{boresight.x * object.velocity.x + boresight.y * object.velocity.y,
                  -boresight.y * object.velocity.x + boresight.x * object.velocity.y};
    ObjectReport report;
    const double r = std::hypot(own.x, own.y);
    report.radius = r;
    report.angle = sensor_array::degrees(std::atan2(own.y, own.x));
    report.x = own.x;
    report.y = own.y;
    // The velocity is projected onto the line of sight and is positive when the object moves away,
    // e.g. 10 m/s straight away gives 36 km/h. An object at r = 0 gets 0 rather than a division by
    // zero.
    report.relativeSpeed = r > 0 ? (own.x * v.x + own.y * v.y) / r * kKmhPerMs : 0.0;
    // Signal falls with range, e.g. 20 m gives round(75 − 24) = 51.
    report.signalLevel = std::round(75.0 - 1.2 * r);
    report.appearanceStatus = object.appeared;
    // The trigger is 2 below 5 m, 1 below 10 m, and 0 otherwise.
    report.triggerEvent = r < 5.0 ? 2 : (r < 10.0 ? 1 : 0);
    return report;
}

std::vector<ObjectReport> ArrayWorld::nextCycle(int sid)
{
    // Cycles are counted per sensor, and the world is stepped until its step count reaches this
    // cycle number. The first sensor asking for cycle n makes step n, and the others reuse it.
    const std::uint64_t cycle = ++m_cycles[sid - 1];
    while (m_steps < cycle)
        step();
    // Each sensor is one step behind the world at most; the others have had theirs.
    const Pose& pose = m_truth[sid - 1];
    std::vector<std::pair<double, ObjectReport>> seen; // sort key: own movers first, then by range
    for (std::size_t index = 0; index < m_objects.size(); ++index) {
        const WorldObject& object = m_objects[index];
        const Point own = sensor_array::toSensor(pose, object.position);
        // A sensor's own movers are kept even when they lie outside its field of view.
        if (object.owner != sid && !sensor_array::inFieldOfView(own))
            continue;
        // The nearest eight, as a sensor reports what is closest; its own movers are always in view.
        const double key = std::hypot(own.x, own.y);
        seen.push_back({key, seenBy(pose, object)});
    }
    // The sort is by range alone and stable, so objects at equal range keep their world order.
    std::stable_sort(seen.begin(), seen.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    if (seen.size() > static_cast<std::size_t>(kMaxObjectSlots))
        seen.resize(kMaxObjectSlots);
    std::vector<ObjectReport> reports;
    for (auto& [key, report] : seen) {
        // Slot numbers are given after the cut, 0 for the nearest.
        report.objectIndex = static_cast<int>(reports.size());
        reports.push_back(report);
    }
    return reports;
}

} // namespace radar_sim
