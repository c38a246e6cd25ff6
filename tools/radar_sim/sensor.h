#pragma once
// One simulated sensor: its current SID and identifier block, its scenario, and its answer to
// the boot-code SID command. Knows nothing of the bus or of time.

#include "protocol/identifiers.h"
#include "protocol/object_message.h"
#include "tools/radar_sim/scenario.h"
#include "tools/radar_sim/sim_frame.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace radar_sim {

// A frame that has the form of a boot-code SID command: standard data frame 0x150 … 0x158,
// length 8, byte 7 0xFF.
struct SidCommand {
    int addressedSid = 0;   // 1 … 9
    std::uint8_t newSid = 0; // byte 0 as sent, not yet checked
};
std::optional<SidCommand> parseSidCommand(const SimFrame& frame);

SimFrame bestCtReport(std::uint8_t value);

enum class HandshakeFault { None, Checksum, Answer };

// The handshake frame 0x226 for the key keyIndex, spoiled on purpose when a fault is asked for.
SimFrame handshakeFrame(std::uint8_t keyIndex, HandshakeFault fault = HandshakeFault::None);

class SimulatedSensor {
public:
    SimulatedSensor(int sensorNumber, std::uint64_t seed, int objectCount, double periodSeconds, Scaling scaling);
    // A sensor of an array: `objects` gives each cycle's objects, in slot order.
    SimulatedSensor(int sensorNumber, std::function<std::vector<ObjectReport>()> objects, Scaling scaling);

    int sensorNumber() const { return m_sensorNumber; }
    int sid() const { return m_sid; }
    void setSid(int sid) { m_sid = sid; }

    // The next measurement cycle: the cycle start 0x300 + 16·SID first (carrying slot 0), then one
    // message per further object, index k carrying slot k. Without its start when asked to drop it.
    std::vector<SimFrame> nextCycle(bool dropCycleStart = false);

private:
    int m_sensorNumber;
    int m_sid;
    std::function<std::vector<ObjectReport>()> m_objects;
    Scaling m_scaling;
};

} // namespace radar_sim
