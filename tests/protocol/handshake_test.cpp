/*
 * Tests the sensor checksum and the handshake answer. makeHandshakeAnswer builds the 8 bytes
 * answering a key index, and verifyHandshake sorts a received frame into succeeded, checksum error
 * or failed. As the tests use them, byte 0 holds the checksum, byte 1 the key index and bytes from
 * 2 on the answer. A verdict also carries the checksum it computed or the index of the first wrong
 * answer byte, counted from byte 2.
 */
#include "protocol/handshake.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

struct Frame {
    std::uint8_t data[8];
};

// Copies the answer into an 8-byte Frame, so the answer must be no longer than that.
Frame answerFor(std::uint8_t keyIndex)
{
    Frame frame;
    const auto bytes = makeHandshakeAnswer(keyIndex);
    std::copy(bytes.begin(), bytes.end(), frame.data);
    return frame;
}

} // namespace

TEST(SensorChecksum, StartsFromIdentifierFoldedIntoOneByte)
{
    const std::uint8_t zeros[8] = {};
    // For identifier 0x226 an all-zero payload must give 0x24.
    EXPECT_EQ(sensorChecksum(0x226, zeros), 0x24);
    const std::uint8_t data[8] = {0xEE, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x80};
    // Setting bytes 1, 2 and 7 XORs their values into that start value, and byte 0 is left out
    // because it carries the checksum itself.
    EXPECT_EQ(sensorChecksum(0x226, data), 0x24 ^ 0x01 ^ 0x02 ^ 0x80) << "byte 0 is not part of the sum";
}

TEST(Handshake, PatternIsUpRsp)
{
    const std::uint8_t expected[6] = {'U', 'P', 0, 'R', 'S', 'P'};
    EXPECT_TRUE(std::equal(kHandshakePattern.begin(), kHandshakePattern.end(), expected));
}

TEST(Handshake, EveryKeysAnswerVerifies)
{
    for (std::uint8_t index = 0; index < kHandshakeKeyCount; ++index) {
        const Frame frame = answerFor(index);
        EXPECT_EQ(frame.data[1], index);
        // The first answer byte is the first pattern byte XORed with the key at the index in byte
        // 1.
        EXPECT_EQ(frame.data[2], kHandshakePattern[0] ^ kHandshakeKeys[index]);
        const auto verdict = verifyHandshake(kHandshakeId, frame.data);
        EXPECT_EQ(verdict.kind, HandshakeVerdict::Kind::Succeeded) << "key " << int(index);
    }
}

TEST(Handshake, WrongChecksumReportsTheComputedOne)
{
    Frame frame = answerFor(4);
    const std::uint8_t right = frame.data[0];
    // Only the checksum byte is changed, so the reported computed checksum must equal the original
    // one.
    frame.data[0] ^= 0x5A;
    const auto verdict = verifyHandshake(kHandshakeId, frame.data);
    EXPECT_EQ(verdict.kind, HandshakeVerdict::Kind::ChecksumError);
    EXPECT_EQ(verdict.computedChecksum, right);
}

TEST(Handshake, FirstWrongAnswerByteIsReported)
{
    Frame frame = answerFor(7);
    frame.data[4] ^= 0x01; // third answer byte
    frame.data[6] ^= 0x01; // a later difference is not the one reported
    // The checksum is recomputed after the changes, so verification gets past it to the answer
    // bytes; data[4] is answer byte 2.
    frame.data[0] = sensorChecksum(kHandshakeId, frame.data);
    const auto verdict = verifyHandshake(kHandshakeId, frame.data);
    EXPECT_EQ(verdict.kind, HandshakeVerdict::Kind::Failed);
    EXPECT_EQ(verdict.firstWrongByte, 2);
}

TEST(Handshake, KeyIndexPastTheTableFailsAtFirstByte)
{
    // Indices past the key table fail at answer byte 0.
    for (int index : {30, 31, 255}) {
        Frame frame = answerFor(0);
        frame.data[1] = static_cast<std::uint8_t>(index);
        frame.data[0] = sensorChecksum(kHandshakeId, frame.data);
        const auto verdict = verifyHandshake(kHandshakeId, frame.data);
        EXPECT_EQ(verdict.kind, HandshakeVerdict::Kind::Failed) << index;
        EXPECT_EQ(verdict.firstWrongByte, 0) << index;
    }
}
