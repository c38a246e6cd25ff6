#include "tools/radar_sim/scenario.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace radar_sim {

namespace {

constexpr double kDegreesPerRadian = 180.0 / std::numbers::pi;
constexpr double kKmhPerMs = 3.6;
constexpr double kMinSpeed = 2.0;  // m/s, a walker
constexpr double kMaxSpeed = 12.0; // m/s, keeps the radial speed inside ±43 km/h
constexpr double kNearEdgeRange = 2.0; // m: side entries and exits lie beyond this, not at the sensor
// Entry points are pulled this far inside so rounding never puts a fresh object outside.
constexpr double kInset = 0.01;

struct Point {
    double x, y;
};

// A point on the edge of the field: the far arc or one of the two side edges.
Point edgePoint(Random& random, int edge)
{
    const double half = kFieldHalfAngleDegrees / kDegreesPerRadian;
    if (edge == 0) {
        const double a = random.uniform(-half, half);
        return {kFieldRangeMetres * std::cos(a), kFieldRangeMetres * std::sin(a)};
    }
    const double a = edge == 1 ? half : -half;
    const double r = random.uniform(kNearEdgeRange, kFieldRangeMetres);
    return {r * std::cos(a), r * std::sin(a)};
}

bool insideFieldOfView(double x, double y)
{
    const double r = std::hypot(x, y);
    if (r > kFieldRangeMetres || x < 0.0)
        return false;
    return std::abs(std::atan2(y, x)) * kDegreesPerRadian <= kFieldHalfAngleDegrees;
}

} // namespace

SensorScenario::SensorScenario(std::uint64_t seed, int sensorNumber, int objectCount, double periodSeconds)
    : m_period(periodSeconds)
{
    const int count = std::clamp(objectCount, 0, kMaxObjectSlots);
    m_tracks.reserve(count);
    for (int slot = 0; slot < count; ++slot) {
        m_tracks.emplace_back(streamSeed(seed, static_cast<std::uint64_t>(sensorNumber), static_cast<std::uint64_t>(slot)));
        // At start the objects are already spread along their paths, not all at the edge.
        enter(m_tracks.back(), true);
    }
}

void SensorScenario::enter(Track& track, bool anywhereOnPath)
{
    Random& random = track.random;
    const int entryEdge = static_cast<int>(random.below(3));
    const int exitEdge = (entryEdge + 1 + static_cast<int>(random.below(2))) % 3;
    const Point from = edgePoint(random, entryEdge);
    const Point to = edgePoint(random, exitEdge);
    const double dx = to.x - from.x, dy = to.y - from.y;
    const double length = std::hypot(dx, dy);
    const double speed = random.uniform(kMinSpeed, kMaxSpeed);
    track.vx = dx / length * speed;
    track.vy = dy / length * speed;
    const double along = anywhereOnPath ? random.uniform(0.0, 0.9) : 0.0;
    // The field is convex, so the straight path between two edge points stays inside it.
    const double inset = kInset / length;
    track.x = from.x + dx * (along + inset);
    track.y = from.y + dy * (along + inset);
    track.age = 0;
}

ObjectReport SensorScenario::report(Track& track, int slot)
{
    ObjectReport object;
    const double r = std::hypot(track.x, track.y);
    object.radius = r;
    object.angle = std::atan2(track.y, track.x) * kDegreesPerRadian;
    object.x = track.x;
    object.y = track.y;
    object.relativeSpeed = r > 0.0 ? (track.x * track.vx + track.y * track.vy) / r * kKmhPerMs : 0.0;
    // Echoes weaken with distance; a little noise keeps the level column alive.
    object.signalLevel = std::round(75.0 - 1.2 * r + track.random.uniform(-3.0, 3.0));
    object.objectIndex = slot;
    object.appearanceStatus = track.age == 0;
    object.spareFlag = false;
    object.triggerEvent = r < 5.0 ? 2 : (r < 10.0 ? 1 : 0); // closeness zone
    return object;
}

std::vector<ObjectReport> SensorScenario::nextCycle()
{
    std::vector<ObjectReport> objects;
    objects.reserve(m_tracks.size());
    for (std::size_t slot = 0; slot < m_tracks.size(); ++slot) {
        Track& track = m_tracks[slot];
        objects.push_back(report(track, static_cast<int>(slot)));
        ++track.age;
        track.x += track.vx * m_period;
        track.y += track.vy * m_period;
        if (!insideFieldOfView(track.x, track.y))
            enter(track, false); // it has left; the next one enters
    }
    return objects;
}

} // namespace radar_sim
