#pragma once
// Sensor handshake: after a boot-code SID command a sensor answers on identifier 0x226 with
// a frame the Configuration Tool verifies. The simulator builds its answers with the same
// table and pattern, so both ends always agree.
//
// Frame layout (eight data bytes): byte 0 sensor checksum, byte 1 key index, bytes 2 to 7
// the answer = pattern byte i XOR key.

#include <array>
#include <cstddef>
#include <cstdint>

#include "protocol/identifiers.h"


// Number of keys a sensor may pick from by index (data byte 1).
inline constexpr std::size_t kHandshakeKeyCount = 30;

extern const std::array<std::uint8_t, kHandshakeKeyCount> kHandshakeKeys;

// "UP\0RSP": the answer before it is scrambled with the key.
inline constexpr std::array<std::uint8_t, 6> kHandshakePattern = {0x55, 0x50, 0x00, 0x52, 0x53, 0x50};

// Low 8 bits of (identifier XOR identifier >> 8), with data bytes 1 to 7 XORed in.
std::uint8_t sensorChecksum(std::uint32_t identifier, const std::uint8_t (&data)[8]);

struct HandshakeVerdict {
    enum class Kind { Succeeded, ChecksumError, Failed };
    Kind kind = Kind::Failed;
    std::uint8_t computedChecksum = 0; // the sensor checksum worked out from the frame
    int firstWrongByte = 0;            // answer byte 0 to 5 that differed, when Failed
};

// Checks one handshake frame. A key index outside the table fails at answer byte 0
// without reading past the table.
HandshakeVerdict verifyHandshake(std::uint32_t identifier, const std::uint8_t (&data)[8]);

// The eight data bytes a sensor sends on kHandshakeId when it answers with key keyIndex
// (taken modulo the table size).
std::array<std::uint8_t, 8> makeHandshakeAnswer(std::uint8_t keyIndex);
