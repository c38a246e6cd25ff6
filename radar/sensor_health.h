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
// - a cycle runs from one cycle start up to the next; records before the first are no cycle; its
//   length is the period that closes it;
// - objects per cycle: distinct object slots (payload objectIndex) in a cycle; frames per cycle:
//   object messages in it;
// - a slot missing: the slots of a cycle do not come as 0, 1, 2, ... in order (one skipped or out
//   of order), no slot twice;
// - a cycle start missing: a cycle at least kLongCycle periods long, or holding kLongCycle times the
//   mean frames per cycle, that holds a slot twice. When a cycle start is lost, the frames of that
//   cycle land in the one before, which then spans two periods, holds the frames of two and those
//   slots twice (the frame count tells it even where delivery has blurred the time stamps). A long cycle alone is no evidence: a sensor held back
//   (a busy bus at its highest rate) makes one too, and it shows in the jitter;
// - two interleaved phases: the periods fall in a short and a long group, each tight, that
//   alternate (the cycle starts of two senders with the same period, one some way behind the other).
//
// Verdicts, the first that applies:
// 1. channel lent: the channel is away (the Configuration Tool holds it); nothing can be heard;
// 2. silent: not heard for 3 periods (median or mean, the longer) and at least kSilenceFloorUs (1 s
//    while no period is known), by "now" or by the newest record of the bus, whichever is later. The
//    floor is for the way records arrive, not for the sensor: at very high rates they reach the
//    model in batches many periods apart, and a sender that pauses between two sensors' cycles
//    leaves the others behind by as much; neither is silence;
// 3. two sensors: evidence that a lost frame cannot produce - two interleaved phases, or a slot
//    repeated in a cycle of normal length and frame count (losing frames only ever removes frames,
//    and a lost cycle start makes the merged cycle twice as long and twice as full);
// 4. frames lost: a cycle with a slot missing or a cycle start missing, and no evidence of two
//    sensors;
// 5. irregular: jitter above 20 % of the period;
// 6. OK.
// A sensor never heard has no verdict.
//
// Besides the sensors' own, the model counts the bus's frames that are no object message: those a
// sensor or tool sends on known identifiers (best-CT report, handshake, boot-code commands), frames
// in a sensor's block that are too short for an object message, and frames of no sensor at all.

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
inline constexpr double kLongCycle = 1.5;          // a cycle this long with a slot twice lost the next one's start
inline constexpr std::uint64_t kSilenceFloorUs = 500'000; // see "silent" above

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
    std::uint32_t lengthUs = 0; // from its cycle start to the next
    std::uint16_t frames = 0;   // object messages
    std::uint8_t objects = 0;   // distinct slots
    bool repeated = false;      // some slot came twice
    bool slotMissing = false;   // a slot skipped or out of order, none twice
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

enum class HealthVerdict { NotHeard, Ok, Silent, TwoSensors, FramesLost, Irregular, ChannelLent };

// "OK", "silent", "two sensors on this ID?", "frames lost?", "irregular", "channel lent"; empty for
// a sensor never heard.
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
    bool repeatedSlot = false;          // in a cycle of normal length
    // Evidence over the cycles in the window.
    std::size_t windowCycles = 0;
    std::size_t repeatedSlotCycles = 0; // of normal length, a slot twice
    std::size_t slotMissingCycles = 0;
    std::size_t startMissingCycles = 0;
    HealthVerdict verdict = HealthVerdict::NotHeard;
};

// Why a row has its verdict, in a few words with the figures behind it ("12 cycles with a slot
// missing in the last 100"); empty for a sensor never heard.
std::string verdictReason(const SensorHealthRow& row);

// The bus's frames that are no sensor's object message, since the model was last reset.
struct OtherFrames {
    std::uint64_t bestCtReports = 0;   // kBestCtReportId
    int lastBestCtMs = -1;             // the period the last best-CT report gave; -1 none yet
    std::uint64_t handshakes = 0;      // kHandshakeId
    std::uint64_t bootCodeCommands = 0; // kBootCodeCommandBase ... + 8
    std::uint64_t foreign = 0;         // sensor digit not 1 ... 9, and no identifier above
    std::array<std::uint64_t, kSensorCount> shortFrames{}; // by sensor digit - 1

    std::uint64_t known() const { return bestCtReports + handshakes + bootCodeCommands; }
};

// The model's raw state at one moment, copied out of the model; the figures are worked out here.
struct HealthSnapshot {
    std::array<SensorHealthState, kSensorCount> sensors{};
    OtherFrames other;
    bool channelLent = false;
    bool anyRecord = false;
    std::uint64_t latest = 0; // the newest record's time
    std::chrono::steady_clock::time_point latestObservedAt{}; // when that batch was handed over

    // The rows at time `now` (same clock as the records; a recorded log's "now" is `latest`).
    std::array<SensorHealthRow, kSensorCount> rows(std::uint64_t now) const;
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
    // The channel is lent out (true) or back (false). While it is away every heard sensor reads
    // "channel lent"; when it comes back, the time it was away is no period: each sensor's periods
    // and its cycle in progress are forgotten and its rate starts again from its next cycle starts.
    void setChannelLent(bool lent);

private:
    void observeRecord(const CanRecord& record);

    mutable std::mutex m_lock;
    HealthSnapshot m_state; // guarded by m_lock
    WideTime m_time;
};

// Sensor health rows as comma-separated text: a header line, then one line per sensor 1 ... 9; the
// bus's foreign and other known frames repeated on each line.
std::string healthCsv(const std::array<SensorHealthRow, kSensorCount>& rows, const OtherFrames& other);

// "Other known frames: best-CT report 0x12C 12 (last 50 ms), handshake 0x226 0, boot-code commands
// 0x150-0x158 0": the bus-wide line of the health window.
std::string otherKnownFramesText(const OtherFrames& other);

// Column headings of the health window and the CSV, in order.
inline constexpr const char* kHealthColumns[] = {
    "Sensor",        "Heard",          "Cycles/s",          "Period (ms)",  "Jitter (ms)",
    "Objects (last)", "Objects (mean)", "Frames/cycle",      "Since heard (ms)", "Incomplete cycles",
    "Short frames",  "Verdict"};
