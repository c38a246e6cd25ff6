#pragma once
// The object message's eight data bytes, both ways: a sensor encodes an object into them, a tool
// decodes them into a TargetRecord. Byte 7 = 0 is the scaled encoding (value = byte × step + offset),
// byte 7 ≠ 0 the unscaled one (the bare bytes). Encoding is the exact inverse of decoding; values
// outside a field's range are clamped to its ends, because a sensor can only send what its byte holds.

#include <array>
#include <cstdint>

// One decoded object message; a plain value.
struct TargetRecord {
    std::uint8_t objectIndex = 0;   // object slot 0 ... 7
    double radius = 0;              // m
    double angle = 0;               // degrees
    double x = 0;                   // m, distance ahead
    double y = 0;                   // m, lateral offset
    double relativeSpeed = 0;       // km/h
    double signalLevel = 0;         // dB
    std::uint8_t appearanceStatus = 0; // 0 or 1
    std::uint8_t spareFlag = 0;        // 0 or 1
    std::uint8_t triggerEvent = 0;     // 0 ... 3
    std::uint8_t detectionFlag = 0;    // 1 when the physical fields hold unscaled bytes
    std::uint32_t timeStamp = 0;       // receive time stamp as delivered

    bool operator==(const TargetRecord&) const = default;
};

// Decodes the eight data bytes, whatever the frame's data length says; `timeStamp` is copied.
TargetRecord decodeObjectMessage(const std::uint8_t (&data)[8], std::uint32_t timeStamp);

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
