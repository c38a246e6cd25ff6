/*
 * Converts between the eight object-message bytes and physical values. decodeObjectMessage reads
 * byte 7 to choose bare bytes or byte × step + offset, unpacks the flag bits of byte 6 and copies
 * the time stamp. encodeObject applies the same steps and offsets in reverse through
 * encodeScaledByte, which rounds and clamps each field into one byte. Byte 6 holds the object
 * index in bits 7 to 5, appearance in bit 4, spare in bit 3 and trigger event in bits 2 to 1.
 */
#include "protocol/object_message.h"

#include <algorithm>
#include <cmath>

namespace {

// Steps and offsets of the scaled fields, the same both ways.
constexpr double kDistanceStep = 0.25; // radius, x, y
// The angle moves in whole degrees with this offset, so byte 0 is −128° and byte 255 is 127°.
constexpr double kAngleOffset = -128.0;
constexpr double kLateralOffset = -32.0;
constexpr double kSpeedStep = 0.5;
constexpr double kSpeedOffset = -64.0;

int clampInt(int value, int low, int high)
{
    return std::clamp(value, low, high);
}

} // namespace

TargetRecord decodeObjectMessage(const std::uint8_t (&b)[8], std::uint32_t timeStamp)
{
    TargetRecord t;
    const bool unscaled = b[7] != 0;
    if (unscaled) {
        t.radius = b[0];
        t.angle = b[1];
        t.x = b[2];
        t.y = b[3];
        t.relativeSpeed = b[4];
    } else {
        t.radius = b[0] * kDistanceStep;
        t.angle = b[1] + kAngleOffset;
        t.x = b[2] * kDistanceStep;
        // E.g. byte 128 gives 128 × 0.25 − 32 = 0 m, so the lateral offset spans −32 to 31.75 m.
        t.y = b[3] * kDistanceStep + kLateralOffset;
        // E.g. byte 100 gives 100 × 0.5 − 64 = −14 km/h.
        t.relativeSpeed = b[4] * kSpeedStep + kSpeedOffset;
    }
    t.signalLevel = b[5];
    t.objectIndex = static_cast<std::uint8_t>(b[6] >> 5);
    t.appearanceStatus = static_cast<std::uint8_t>((b[6] >> 4) & 1);
    t.spareFlag = static_cast<std::uint8_t>((b[6] >> 3) & 1);
    t.triggerEvent = static_cast<std::uint8_t>((b[6] >> 1) & 3);
    // Records which of the two encodings the physical fields came from.
    t.detectionFlag = unscaled ? 1 : 0;
    t.timeStamp = timeStamp;
    return t;
}

std::uint8_t encodeScaledByte(double value, double step, double offset)
{
    // E.g. −14 km/h gives (−14 + 64) / 0.5 = 100.
    const double raw = (value - offset) / step;
    if (!(raw > 0.0)) // also catches NaN
        return 0;
    // Values beyond the field's top end become 255 rather than wrapping.
    if (raw >= 255.0)
        return 255;
    // lround rounds halves away from zero: a radius of 0.125 m gives raw 0.5 and byte 1.
    return static_cast<std::uint8_t>(std::lround(raw));
}

Payload encodeObject(const ObjectReport& object, Scaling scaling)
{
    Payload bytes{};
    if (scaling == Scaling::Scaled) {
        bytes[0] = encodeScaledByte(object.radius, kDistanceStep, 0.0);
        bytes[1] = encodeScaledByte(object.angle, 1.0, kAngleOffset);
        bytes[2] = encodeScaledByte(object.x, kDistanceStep, 0.0);
        bytes[3] = encodeScaledByte(object.y, kDistanceStep, kLateralOffset);
        bytes[4] = encodeScaledByte(object.relativeSpeed, kSpeedStep, kSpeedOffset);
        bytes[7] = 0;
    } else {
        bytes[0] = encodeScaledByte(object.radius, 1.0, 0.0);
        bytes[1] = encodeScaledByte(object.angle, 1.0, 0.0);
        bytes[2] = encodeScaledByte(object.x, 1.0, 0.0);
        bytes[3] = encodeScaledByte(object.y, 1.0, 0.0);
        bytes[4] = encodeScaledByte(object.relativeSpeed, 1.0, 0.0);
        bytes[7] = 1;
    }
    bytes[5] = encodeScaledByte(object.signalLevel, 1.0, 0.0);
    // Clamping keeps the index within three bits and the trigger event within two, so neither
    // spills into a neighbouring field; bit 0 stays 0.
    bytes[6] = static_cast<std::uint8_t>(clampInt(object.objectIndex, 0, 7) << 5 | (object.appearanceStatus ? 1 : 0) << 4
                                         | (object.spareFlag ? 1 : 0) << 3 | clampInt(object.triggerEvent, 0, 3) << 1);
    return bytes;
}
