#pragma once
// What the sensors and the tools agree on about CAN identifiers: the object blocks, the cycle
// start, the boot-code SID command, the handshake answer and the best-CT report. All standard
// (11-bit) identifiers.

#include <cstdint>

inline constexpr int kSensorCount = 9; // sensors 1 ... 9 share one bus
inline constexpr int kObjectSlots = 8; // object slots per sensor

// Sensor n sends its objects on kObjectBlockBase + 16·n + k; k = 0 opens its measurement cycle.
inline constexpr std::uint32_t kObjectBlockBase = 0x300;
inline constexpr std::uint32_t cycleStartId(int sensor) { return kObjectBlockBase + 16u * static_cast<std::uint32_t>(sensor); }

// Sensor number carried in bits 4-7 of an identifier; valid only when 1 ... 9.
constexpr int sensorOfId(std::uint32_t id) { return static_cast<int>((id >> 4) & 0xF); }
constexpr bool isValidSensor(int sensor) { return sensor >= 1 && sensor <= kSensorCount; }
// Message index 0 opens a sensor's measurement cycle.
constexpr bool isCycleStart(std::uint32_t id) { return (id & 0xF) == 0; }

// Every object message carries eight data bytes. A shorter frame in a sensor's block (the best-CT
// report 0x12C, for one) is something else: it neither marks a sensor nor reaches the displays.
inline constexpr std::int32_t kObjectMessageLength = 8;
constexpr bool isObjectMessageLength(std::int32_t dataLength) { return dataLength >= kObjectMessageLength; }

// Boot-code SID command to the sensor with SID s: kBootCodeCommandBase + (s - 1), eight data bytes,
// byte 0 the new SID, byte 7 kBootCodeCommandMarker.
inline constexpr std::uint32_t kBootCodeCommandBase = 0x150;
inline constexpr std::uint8_t kBootCodeCommandMarker = 0xFF;

// The handshake frame a sensor answers a boot-code SID command with (layout in handshake.h).
inline constexpr std::uint32_t kHandshakeId = 0x226;

// The best-CT report: byte 1 the cycle period in ms; sent by every sensor once a second.
inline constexpr std::uint32_t kBestCtReportId = 0x12C;
