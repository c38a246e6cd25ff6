#pragma once
// A sensor's pose in the vehicle frame and the transform between the two frames.
//
// The vehicle frame: origin at the centre of the vehicle, x forward, y to the right (as a sensor's own
// frame has it: its x ahead along the boresight, y to its right). A yaw turns the boresight from the
// vehicle's x towards its y, so +90° looks to the right; angles in degrees.

#include <cmath>
#include <numbers>

namespace sensor_array {

// The field of view every sensor draws and reports in: 30 m within ±60° of its boresight.
inline constexpr double kFieldRangeMetres = 30.0;
inline constexpr double kFieldHalfAngleDegrees = 60.0;

struct Point {
    double x = 0;
    double y = 0;
};

struct Pose {
    double x = 0;      // m
    double y = 0;      // m
    double yawDeg = 0; // boresight, from x towards y
};

inline double radians(double degrees) { return degrees * std::numbers::pi / 180.0; }
inline double degrees(double radians) { return radians * 180.0 / std::numbers::pi; }

inline Point toVehicle(const Pose& pose, Point sensor)
{
    const double c = std::cos(radians(pose.yawDeg)), s = std::sin(radians(pose.yawDeg));
    return {pose.x + c * sensor.x - s * sensor.y, pose.y + s * sensor.x + c * sensor.y};
}

inline Point toSensor(const Pose& pose, Point vehicle)
{
    const double c = std::cos(radians(pose.yawDeg)), s = std::sin(radians(pose.yawDeg));
    const double dx = vehicle.x - pose.x, dy = vehicle.y - pose.y;
    return {c * dx + s * dy, -s * dx + c * dy};
}

// Inside the field of view, in the sensor's own frame.
inline bool inFieldOfView(Point sensor)
{
    if (sensor.x < 0 || std::hypot(sensor.x, sensor.y) > kFieldRangeMetres)
        return false;
    return std::abs(degrees(std::atan2(sensor.y, sensor.x))) <= kFieldHalfAngleDegrees;
}

// An angle in (-180°, 180°].
inline double normalisedDegrees(double angle)
{
    angle = std::fmod(angle, 360.0);
    if (angle > 180.0)
        angle -= 360.0;
    if (angle <= -180.0)
        angle += 360.0;
    return angle;
}

} // namespace sensor_array
