/*
 * Builds the frames a simulated sensor sends and reads the boot-code SID command. parseSidCommand
 * maps identifiers base to base+8 onto addressed SIDs 1 to 9. bestCtReport and handshakeFrame
 * build the fixed-identifier frames, and handshakeFrame can spoil them on request. SimulatedSensor
 * pulls each cycle's object reports, from its own seeded scenario or from a supplied callback, and
 * turns them into object frames in the identifier block of its current SID.
 */
#include "tools/radar_sim/sensor.h"

#include "protocol/handshake.h"

#include <algorithm>

namespace radar_sim {

std::optional<SidCommand> parseSidCommand(const SimFrame& frame)
{
    // Extended, remote, wrong-length and unmarked frames are rejected before the identifier is
    // looked at.
    if (frame.extended || frame.remote || frame.length != 8 || frame.data[7] != kBootCodeCommandMarker)
        return std::nullopt;
    if (frame.id < kBootCodeCommandBase || frame.id > kBootCodeCommandBase + 8)
        return std::nullopt;
    // For example, identifier base+2 addresses SID 3. The new SID is byte 0, passed on unchecked.
    return SidCommand{static_cast<int>(frame.id - kBootCodeCommandBase) + 1, frame.data[0]};
}

SimFrame bestCtReport(std::uint8_t value)
{
    SimFrame frame;
    frame.id = kBestCtReportId;
    frame.length = 2;
    // Byte 0 is always zero; the value goes in byte 1.
    frame.data[0] = 0;
    frame.data[1] = value;
    return frame;
}

SimFrame handshakeFrame(std::uint8_t keyIndex, HandshakeFault fault)
{
    SimFrame frame;
    frame.id = kHandshakeId;
    frame.length = 8;
    frame.data = makeHandshakeAnswer(keyIndex);
    std::uint8_t bytes[8];
    switch (fault) {
    case HandshakeFault::None:
        break;
    case HandshakeFault::Checksum:
        // Only byte 0 changes, so the answer bytes stay valid and only the checksum check fails.
        frame.data[0] ^= 0x5A;
        break;
    case HandshakeFault::Answer:
        // Third answer byte wrong, checksum made to match, so only the answer check fails.
        frame.data[4] ^= 0x01;
        // The checksum is recomputed from a copy of the altered bytes.
        std::copy(frame.data.begin(), frame.data.end(), bytes);
        frame.data[0] = sensorChecksum(kHandshakeId, bytes);
        break;
    }
    return frame;
}

// The scenario is captured by value in a mutable lambda, so each call advances this sensor's own
// tracks.
SimulatedSensor::SimulatedSensor(int sensorNumber, std::uint64_t seed, int objectCount, double periodSeconds,
                                 Scaling scaling)
    : SimulatedSensor(sensorNumber,
                      [scenario = SensorScenario(seed, sensorNumber, objectCount, periodSeconds)]() mutable {
                          return scenario.nextCycle();
                      },
                      scaling)
{
}

SimulatedSensor::SimulatedSensor(int sensorNumber, std::function<std::vector<ObjectReport>()> objects, Scaling scaling)
    : m_sensorNumber(sensorNumber), m_sid(sensorNumber), m_objects(std::move(objects)), m_scaling(scaling)
{
}

std::vector<SimFrame> SimulatedSensor::nextCycle(bool dropCycleStart)
{
    const std::vector<ObjectReport> objects = m_objects();
    std::vector<SimFrame> frames;
    frames.reserve(objects.size());
    for (const ObjectReport& object : objects) {
        const auto k = static_cast<std::uint32_t>(object.objectIndex);
        // Dropping removes only the report with index 0; the other slots still go out.
        if (k == 0 && dropCycleStart)
            continue;
        SimFrame frame;
        // The identifier uses the current SID, so a setSid moves the next cycle's whole block. For
        // example, SID 2 with index 3 gives 0x323.
        frame.id = cycleStartId(m_sid) + k;
        frame.length = 8;
        frame.data = encodeObject(object, m_scaling);
        frames.push_back(frame);
    }
    return frames;
}

} // namespace radar_sim
