#pragma once
// The running simulator: sends every sensor's cycles on time (or as fast as the bus takes them),
// the best-CT report once a second, stray frames when asked, answers boot-code SID commands,
// writes the candump log and the status lines. One thread; it waits by receiving from the bus.

#include "tools/radar_sim/candump_log.h"
#include "tools/radar_sim/random.h"
#include "tools/radar_sim/sensor.h"
#include "tools/radar_sim/sim_options.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace canl2 {
class BusNode;
struct Frame;
}

namespace radar_sim {

class ArrayWorld;

class Simulator {
public:
    // `seed` is the one to use (the options may leave it open); `log` may be closed (no log).
    Simulator(const SimOptions& options, std::uint64_t seed, canl2::BusNode& bus, std::string interfaceName,
              CandumpLog& log, std::ostream& status, std::ostream& warnings);

    // Runs until the cycle count or duration is reached or `stopRequested` becomes true.
    // Returns 0 then, or 1 after a bus or log failure (reported on `warnings`).
    int run(const std::atomic<bool>& stopRequested);

private:
    using Clock = std::chrono::steady_clock;

    struct SensorSlot {
        SimulatedSensor sensor;
        Clock::time_point nextDue;   // when its next cycle is due
        Clock::time_point sendAt;    // when it goes: due, plus the jitter asked for
        std::uint64_t cyclesSent = 0;
        std::uint64_t framesThisSecond = 0;
        std::optional<int> pendingSid{}; // told by a SID command, waiting for a reset to take it
        Clock::time_point resetAt = Clock::time_point::max(); // --reset-after: when it resets by itself
    };

    void addArraySensors(double periodSeconds, Scaling scaling);
    bool sendCycle(SensorSlot& slot);
    bool send(const SimFrame& frame);
    bool sendStrayFrame();
    bool handleReceived(const canl2::Frame& frame);
    // The boot code's part: a new SID now, or at the next reset.
    void takeNewSid(SensorSlot& slot, int newSid, int oldSid, std::uint8_t handshakeKey);
    // Resets what is due (SIGUSR1, --reset-after); returns when the next reset by itself is due.
    Clock::time_point resetDueSensors(Clock::time_point now);
    void resetSensor(SensorSlot& slot, Clock::time_point now);
    bool allCyclesSent() const;
    bool silenced(Clock::time_point now) const;
    Clock::duration jitter();
    SensorSlot* nextSensorDue();
    void printStatus(Clock::time_point now);
    void fail(const std::string& what);

    const SimOptions& m_options;
    std::uint64_t m_seed;
    canl2::BusNode& m_bus;
    std::string m_interfaceName;
    CandumpLog& m_log;
    std::ostream& m_status;
    std::ostream& m_warnings;

    std::shared_ptr<ArrayWorld> m_world; // --array: the one world all sensors see
    std::vector<SensorSlot> m_sensors;
    Clock::duration m_period;
    Random m_handshakeKeys;
    Random m_jitter;
    std::uint64_t m_cyclesSent = 0;
    std::uint64_t m_strayFramesSent = 0;
    std::uint64_t m_otherFramesThisSecond = 0;
    std::uint64_t m_framesSent = 0;
    Clock::time_point m_start;
    bool m_failed = false;
};

} // namespace radar_sim
