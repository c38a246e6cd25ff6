#pragma once
// Sensor health: for each sensor 1 ... 9, from the records themselves and their own time stamps,
// whether it is heard, how regularly its cycles start, what its cycles hold, and a verdict.
//
// Feeding: the processing thread hands every batch to observe() (the decoder's DecoderStats does,
// before anything else, so a paused radar view does not make the bus look silent). The work per record is a few
// counters and ring-buffer slots: constant time, no allocation; one short lock per batch.
// Reading: any thread takes a copy of the raw state with snapshot() (the same short lock) and works
// the figures out of the copy with rows(), at whatever rate it shows them.
//
// Definitions (all over the last kHealthWindow periods or cycles of the sensor):
// - period: time between two cycle starts; "the period" is their median;
// - cycles per second: periods in the window / their sum;
// - jitter: p95 - p5 of the periods (percentiles interpolated linearly between ranks);
// - a cycle runs from one cycle start up to the next; records before the first are no cycle;
// - objects per cycle: distinct object slots (payload objectIndex) in a cycle; frames per cycle:
//   object messages in it;
// - an incomplete cycle: its slots do not come as 0, 1, 2, ... in order, one each (a slot skipped,
//   repeated or out of order);
// - two interleaved phases: the periods fall in a short and a long group, each tight, that
//   alternate (the cycle starts of two senders with the same period, one some way behind the other).
// Verdicts, the first that applies: silent (not heard for 3 periods; 1 s while no period is known),
// two sensors (two interleaved phases, or a cycle holding one slot twice), irregular (jitter above
// 20 % of the period), OK. A sensor never heard has no verdict.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "protocol/identifiers.h"
#include "radar/can_record.h"
#include "radar/wide_time.h"

inline constexpr std::size_t kHealthWindow = 100; // periods and cycles the figures look back over

// Fixed ring of the last N values, oldest overwritten; no allocation.
template <typename T, std::size_t N>
struct HealthRing {
    std::array<T, N> values{};
    std::size_t count = 0; // <= N
    std::size_t next = 0;  // where the next value goes

    void push(const T& value)
    {
        values[next] = value;
        next = (next + 1) % N;
        if (count < N)
            ++count;
    }
    // i = 0 is the oldest value kept.
    const T& operator[](std::size_t i) const { return values[(next + N - count + i) % N]; }
    void clear() { *this = HealthRing(); }
};

struct CycleSummary {
    std::uint16_t frames = 0;  // object messages
    std::uint8_t objects = 0;  // distinct slots
    bool repeated = false;     // some slot came twice
};

// What the model keeps of one sensor. Times are microseconds on the records' clock, widened to 64
// bits so that the 32-bit stamps' wrap does not matter.
struct SensorHealthState {
    bool heard = false;
    std::uint64_t lastHeard = 0;
    std::uint64_t frames = 0;          // object messages
    std::uint64_t cycleStarts = 0;
    std::uint64_t lastCycleStart = 0;
    std::uint64_t closedCycles = 0;
    std::uint64_t incompleteCycles = 0;
    HealthRing<std::uint32_t, kHealthWindow> periods; // microseconds
    HealthRing<CycleSummary, kHealthWindow> cycles;

    // The cycle in progress.
    bool inCycle = false;
    std::uint16_t cycleFrames = 0;
    std::uint8_t seenSlots = 0;  // bit per slot
    std::uint8_t nextSlot = 0;   // the slot due next in an orderly cycle
    bool cycleOutOfOrder = false;
    bool cycleRepeated = false;
};

enum class HealthVerdict { NotHeard, Ok, Silent, TwoSensors, Irregular };

// "OK", "silent", "two sensors on this ID?", "irregular"; empty for a sensor never heard.
const char* verdictText(HealthVerdict verdict);

// One row of the health window for one sensor.
struct SensorHealthRow {
    int sensor = 0;
    bool heard = false;
    double cyclesPerSecond = 0;   // 0 while fewer than two cycle starts
    double periodMs = 0;          // median period
    double jitterMs = 0;          // p95 - p5 of the periods
    int lastObjects = 0;          // of the last complete cycle
    double meanObjects = 0;
    double framesPerCycle = 0;    // mean
    double sinceHeardMs = -1;     // -1: never heard
    std::uint64_t incompleteCycles = 0; // since the model was last reset
    std::uint64_t shortFrames = 0;      // frames of this sensor's digit shorter than an object message
    bool twoPhases = false;
    bool repeatedSlot = false;
    HealthVerdict verdict = HealthVerdict::NotHeard;
};

// The model's raw state at one moment, copied out of the model; the figures are worked out here.
struct HealthSnapshot {
    std::array<SensorHealthState, kSensorCount> sensors{};
    bool anyRecord = false;
    std::uint64_t latest = 0; // the newest record's time
    std::chrono::steady_clock::time_point latestObservedAt{}; // when that batch was handed over

    // The rows at time `now` (same clock as the records; a recorded log's "now" is `latest`).
    // `shortFrames` are the decoder's counts by sensor digit - 1.
    std::array<SensorHealthRow, kSensorCount> rows(std::uint64_t now,
                                                   const std::array<std::uint64_t, kSensorCount>& shortFrames = {}) const;
    // Now on the records' clock for a live bus: the newest time plus what has passed since.
    std::uint64_t liveNow(std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now()) const;
};

class SensorHealth {
public:
    // Processing thread: every record of a batch, in order.
    void observe(const void* records, std::size_t count);
    // Any thread.
    HealthSnapshot snapshot() const;
    void reset();

private:
    void observeRecord(const CanRecord& record);

    mutable std::mutex m_lock;
    HealthSnapshot m_state; // guarded by m_lock
    WideTime m_time;
};

// Sensor health rows as comma-separated text: a header line, then one line per sensor 1 ... 9;
// `foreignFrames` (frames of no sensor 1 ... 9) is the bus's, repeated on each line.
std::string healthCsv(const std::array<SensorHealthRow, kSensorCount>& rows, std::uint64_t foreignFrames);

// Column headings of the health window and the CSV, in order.
inline constexpr const char* kHealthColumns[] = {
    "Sensor",        "Heard",          "Cycles/s",          "Period (ms)",  "Jitter (ms)",
    "Objects (last)", "Objects (mean)", "Frames/cycle",      "Since heard (ms)", "Incomplete cycles",
    "Short frames",  "Verdict"};
