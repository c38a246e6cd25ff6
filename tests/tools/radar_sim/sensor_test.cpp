/*
 * Checks the simulated sensor's CAN frames and the single frames built around it. Object frames
 * must arrive per cycle in the sensor's block, and a new SID must move that block. Dropping a
 * cycle's start frame, parsing SID commands, building handshake answers that verify or fail as
 * requested, and the best-CT report are also covered. Object payloads are compared with
 * encodeObject applied to a SensorScenario of the same seed and sensor, so the sensor is checked
 * against the scenario rather than against fixed bytes.
 */
#include "tools/radar_sim/sensor.h"

#include "protocol/handshake.h"

#include <gtest/gtest.h>

using namespace radar_sim;

namespace {

// Builds an 8-byte standard data frame with the new SID in byte 0 and the marker in byte 7. Marker
// and length default to the accepted form, so each negative case below changes just one of them.
SimFrame commandFrame(std::uint32_t id, std::uint8_t newSid, std::uint8_t marker = 0xFF, std::uint8_t length = 8)
{
    SimFrame frame;
    frame.id = id;
    frame.length = length;
    frame.data = {newSid, 0, 0, 0, 0, 0, 0, marker};
    return frame;
}

TEST(SimulatedSensor, CycleStartsTheBlockAndEachObjectHasItsSlotAndIndex)
{
    // Sensor 4, seed 5, three objects. The scenario takes the seed first and the sensor second, so
    // it is built as (5, 4, ...) to yield the same objects.
    SimulatedSensor sensor(4, 5, 3, 0.05, Scaling::Scaled);
    SensorScenario scenario(5, 4, 3, 0.05);
    for (int cycle = 0; cycle < 3; ++cycle) {
        const auto frames = sensor.nextCycle();
        const auto objects = scenario.nextCycle();
        ASSERT_EQ(frames.size(), 3u);
        for (std::size_t k = 0; k < frames.size(); ++k) {
            // The block is 0x300 + 16 × sensor, here 0x340, and frame k goes on 0x340 + k.
            EXPECT_EQ(frames[k].id, 0x340u + k);
            EXPECT_FALSE(frames[k].extended);
            EXPECT_FALSE(frames[k].remote);
            EXPECT_EQ(frames[k].length, 8);
            // The top three bits of byte 6 carry the slot index.
            EXPECT_EQ(frames[k].data[6] >> 5, static_cast<int>(k));
            EXPECT_EQ(frames[k].data, encodeObject(objects[k]));
        }
    }
}

TEST(SimulatedSensor, NewSidMovesTheBlockAndKeepsTheObjects)
{
    SimulatedSensor moved(2, 8, 2, 0.05, Scaling::Unscaled), stayed(2, 8, 2, 0.05, Scaling::Unscaled);
    // With SID 7 set before the first cycle, the block becomes 0x370, while the payloads still
    // match those of the unmoved sensor 2.
    moved.setSid(7);
    const auto frames = moved.nextCycle();
    const auto reference = stayed.nextCycle();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].id, 0x370u);
    EXPECT_EQ(frames[1].id, 0x371u);
    EXPECT_EQ(frames[0].data, reference[0].data);
    // Byte 7 is 1 in unscaled output; the process test checks the same byte for --unscaled.
    EXPECT_EQ(frames[0].data[7], 1);
}

TEST(SimulatedSensor, DroppedCycleStartLeavesTheOtherObjects)
{
    SimulatedSensor sensor(1, 3, 3, 0.05, Scaling::Scaled);
    // Passing true drops the cycle-start frame 0x310, so only 0x311 and 0x312 remain of sensor 1's
    // three.
    const auto frames = sensor.nextCycle(true);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].id, 0x311u);
    EXPECT_EQ(frames[1].id, 0x312u);
}

TEST(SidCommand, OnlyTheCommandFormIsTaken)
{
    // Identifier 0x152 addresses SID 3 and 0x158 addresses SID 9, so the addressed SID is the
    // identifier minus 0x14F.
    const auto command = parseSidCommand(commandFrame(0x152, 5));
    ASSERT_TRUE(command);
    EXPECT_EQ(command->addressedSid, 3);
    EXPECT_EQ(command->newSid, 5);
    // The parser takes the new SID 0x31 even though it lies outside 1 to 9.
    EXPECT_EQ(parseSidCommand(commandFrame(0x158, 0x31))->addressedSid, 9); // checked by the caller

    SimFrame extended = commandFrame(0x150, 2);
    extended.extended = true;
    SimFrame remote = commandFrame(0x150, 2);
    remote.remote = true;
    // Each rejected frame differs from the accepted form in one way: identifier just below or just
    // above the range, marker 0xFE, length 7, extended format, or remote request.
    for (const SimFrame& notCommand : {commandFrame(0x14F, 2), commandFrame(0x159, 2), commandFrame(0x150, 2, 0xFE),
                                       commandFrame(0x150, 2, 0xFF, 7), extended, remote})
        EXPECT_FALSE(parseSidCommand(notCommand)) << std::hex << notCommand.id;
}

TEST(Handshake, AnswersVerifyAndSpoiledOnesFailTheWayAsked)
{
    // Every key from 0 to kHandshakeKeyCount − 1 is tried, and each frame must carry its key in
    // byte 1.
    for (std::uint8_t key = 0; key < kHandshakeKeyCount; ++key) {
        const SimFrame good = handshakeFrame(key);
        ASSERT_EQ(good.id, 0x226u);
        ASSERT_EQ(good.length, 8);
        EXPECT_EQ(good.data[1], key);
        std::uint8_t bytes[8];
        std::copy(good.data.begin(), good.data.end(), bytes);
        EXPECT_EQ(verifyHandshake(good.id, bytes).kind, HandshakeVerdict::Kind::Succeeded);

        // Each spoiled variant overwrites the same buffer with the same key, so the verdict
        // depends on the fault argument alone.
        std::copy_n(handshakeFrame(key, HandshakeFault::Checksum).data.begin(), 8, bytes);
        EXPECT_EQ(verifyHandshake(good.id, bytes).kind, HandshakeVerdict::Kind::ChecksumError);

        std::copy_n(handshakeFrame(key, HandshakeFault::Answer).data.begin(), 8, bytes);
        const HandshakeVerdict verdict = verifyHandshake(good.id, bytes);
        EXPECT_EQ(verdict.kind, HandshakeVerdict::Kind::Failed);
        // An answer fault first shows at byte 2, the byte right after the key.
        EXPECT_EQ(verdict.firstWrongByte, 2);
    }
}

TEST(BestCtReport, CarriesTheValueInByteOne)
{
    // The value goes in byte 1 with byte 0 zero. In the process test the same frame carries the
    // period in milliseconds.
    const SimFrame frame = bestCtReport(50);
    EXPECT_EQ(frame.id, 0x12Cu);
    EXPECT_EQ(frame.data[0], 0);
    EXPECT_EQ(frame.data[1], 50);
}

} // namespace
