#pragma once
// The sensors' side of the object message payload: turns an object into the eight data bytes
// the Test Tool decodes. Scaled encoding is the exact inverse of the decoder's arithmetic
// (value = byte × step + offset); values outside a field's range are clamped to its ends,
// because a sensor can only send what its byte can hold.

#include <array>
#include <cstdint>

namespace radar_sim {

// One detected object, in the decoder's units.
struct ObjectReport {
    double radius = 0.0;        // m
    double angle = 0.0;         // degrees, positive towards +y
    double x = 0.0;             // m ahead of the sensor
    double y = 0.0;             // m lateral offset
    double relativeSpeed = 0.0; // km/h, negative while approaching
    double signalLevel = 0.0;   // dB
    int objectIndex = 0;        // slot 0 … 7 (byte 6 bits 7–5)
    bool appearanceStatus = false;
    bool spareFlag = false;
    int triggerEvent = 0; // 0 … 3
};

enum class Scaling {
    Scaled,   // byte 7 = 0: the physical values with their step and offset
    Unscaled, // byte 7 = 1: the physical values as bare bytes 0 … 255
};

using Payload = std::array<std::uint8_t, 8>;

Payload encodeObject(const ObjectReport& object, Scaling scaling = Scaling::Scaled);

// Byte for value = byte × step + offset, rounded to the nearest step and clamped to 0 … 255.
// Not-a-number becomes 0.
std::uint8_t encodeScaledByte(double value, double step, double offset);

} // namespace radar_sim
