/*
 * Checks and builds the sensor handshake frame. sensorChecksum folds the identifier's low two
 * bytes and data bytes 1 to 7 into one byte. verifyHandshake compares that byte with byte 0, then
 * looks up the key named by byte 1 and compares the six scrambled answer bytes.
 * makeHandshakeAnswer runs the same steps forwards, so its frame passes verifyHandshake when
 * checked under kHandshakeId.
 */
#include "protocol/handshake.h"

// Fixed for the sensor family; changing one breaks every deployed sensor's handshake.
const std::array<std::uint8_t, kHandshakeKeyCount> kHandshakeKeys = {
    0x3A, 0x9C, 0x51, 0xE7, 0x0F, 0xB2, 0x6D, 0xC8, 0x24, 0x7E,
    0x93, 0x1B, 0xF5, 0x48, 0xA6, 0x02, 0xD9, 0x6F, 0x35, 0xBC,
    0x87, 0x4E, 0x10, 0xEA, 0x79, 0xC3, 0x2D, 0x96, 0x5B, 0xF0,
};

std::uint8_t sensorChecksum(std::uint32_t identifier, const std::uint8_t (&data)[8])
{
    // Byte 0 is left out of the loop because it holds the checksum itself; e.g. identifier 0x226
    // starts the sum at 0x26 XOR 0x02 = 0x24.
    auto sum = static_cast<std::uint8_t>(identifier ^ (identifier >> 8));
    for (int i = 1; i < 8; ++i)
        sum ^= data[i];
    return sum;
}

HandshakeVerdict verifyHandshake(std::uint32_t identifier, const std::uint8_t (&data)[8])
{
    HandshakeVerdict verdict;
    verdict.computedChecksum = sensorChecksum(identifier, data);
    // The checksum is checked before the answer, so a corrupted frame is reported as ChecksumError
    // even when its answer bytes are also wrong.
    if (verdict.computedChecksum != data[0]) {
        verdict.kind = HandshakeVerdict::Kind::ChecksumError;
        return verdict;
    }
    const std::size_t keyIndex = data[1];
    if (keyIndex >= kHandshakeKeys.size()) {
        verdict.kind = HandshakeVerdict::Kind::Failed;
        verdict.firstWrongByte = 0;
        return verdict;
    }
    const std::uint8_t key = kHandshakeKeys[keyIndex];
    for (int i = 0; i < 6; ++i) {
        if (static_cast<std::uint8_t>(kHandshakePattern[i] ^ key) != data[2 + i]) {
            verdict.kind = HandshakeVerdict::Kind::Failed;
            verdict.firstWrongByte = i;
            return verdict;
        }
    }
    verdict.kind = HandshakeVerdict::Kind::Succeeded;
    return verdict;
}

std::array<std::uint8_t, 8> makeHandshakeAnswer(std::uint8_t keyIndex)
{
    // Reducing the index keeps byte 1 a valid table entry; e.g. 31 becomes 1.
    const std::uint8_t index = keyIndex % kHandshakeKeys.size();
    std::uint8_t data[8] = {0, index};
    for (int i = 0; i < 6; ++i)
        data[2 + i] = kHandshakePattern[i] ^ kHandshakeKeys[index];
    // The checksum is filled in last, once bytes 1 to 7 are final, because it covers them.
    data[0] = sensorChecksum(kHandshakeId, data);
    return {data[0], data[1], data[2], data[3], data[4], data[5], data[6], data[7]};
}
