#pragma once
// Command line of kelvanore-radar-sim.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/radar_sim/array_options.h"

namespace radar_sim {

enum class BadHandshake { None, Checksum, Answer };

struct SimOptions {
    std::string bus = "default";       // virtual bus name
    std::string socketCan;             // SocketCAN interface; when set, used instead of the bus
    std::vector<int> sensors = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    int periodMs = 50;
    int objects = 4;                    // per sensor, 1 … 8
    std::optional<std::uint64_t> seed;  // none: taken from the clock
    std::optional<double> durationSeconds;
    std::optional<std::uint64_t> cycleCount; // cycles per sensor
    bool maxRate = false;
    bool realBus = false;               // never held back by a slow reader of the virtual bus
    bool unscaled = false;
    int strayEvery = 0;                 // 0: no stray frames
    int dropCycleStartEvery = 0;        // 0: every cycle has its start
    BadHandshake badHandshake = BadHandshake::None;
    // A real sensor's boot code: the SID it starts on, and when a new one takes effect.
    std::optional<int> factorySid;      // every simulated sensor starts on this SID
    bool sidAfterReset = false;         // a new SID waits for a reset (SIGUSR1 or resetAfterMs)
    std::optional<int> resetAfterMs;    // a sensor resets by itself this long after a SID command
    bool noAnswer = false;              // boot-code SID commands go unanswered and change nothing
    int duplicateId = 0;                // 1 … 9: a second sensor also sends as this one; 0: none
    int jitterMs = 0;                   // each cycle starts up to this much after its time
    std::optional<double> silentAfterSeconds; // every sensor stops sending cycles then
    std::string logFile;
    bool quiet = false;
    // --replay: a recorded log put on the bus at its own timing instead of simulated sensors.
    std::string replayFile;             // empty: simulate; "-": standard input
    double replaySpeed = 1.0;           // the log's gaps are divided by it
    bool replayAtFullRate = false;      // --speed max: no waiting between frames
    bool replayLoop = false;
    std::string replayInterface;        // --interface: only this interface of the log; empty: all
    ArrayOptions array;                 // --array, --mount-error, --wave
};

struct ParseOutcome {
    enum class Kind { Run, Help, Error };
    Kind kind = Kind::Error;
    SimOptions options;
    std::string message; // the error, when Kind::Error
};

ParseOutcome parseOptions(const std::vector<std::string>& args);

std::string usageText();

} // namespace radar_sim
