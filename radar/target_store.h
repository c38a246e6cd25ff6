#pragma once
// The target store: per sensor the decoded records of the cycle in progress (one copy for the
// radar view and detection table, one for the network summary table), sensor presence, the
// identifier block in use and the selection. Process-wide objects with program lifetime.
//
// Threads: only the processing thread changes the frames; the UI thread reads them only while the
// processing thread waits in a synchronous send. The bookkeeping values are written by one thread
// and read by others without a lock, so they are relaxed atomics.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "protocol/identifiers.h"
#include "protocol/object_message.h"
#include "radar/frame_records.h"

constexpr int kStoppedSelection = 10;     // g_lastSelectedSensor after a stop: no selection takes it

// The records of one sensor's cycle, in arrival order. Walk `targets` with a range-for.
struct SensorFrame {
    FrameRecords targets;
};

// Indexed by sensor number - 1. Display frames feed the radar view and the detection table,
// summary frames the network summary table.
extern std::array<SensorFrame, kSensorCount> g_displayFrames;
extern std::array<SensorFrame, kSensorCount> g_summaryFrames;

// Copies the record to the end of the frame; drops the oldest record when the frame is full.
void appendTarget(SensorFrame& frame, const TargetRecord& record);
// Removes all records of the frame.
void emptyFrame(SensorFrame& frame);
// Replaces the destination's records by copies of the source's, in order (the radar view's copy).
void copyFrame(const SensorFrame& source, SensorFrame& destination);
// Empties all nine display frames and all nine summary frames.
void EmptyAllFrames();

// Process-wide sensor bookkeeping; created on first use, never destroyed.
class SensorTable {
public:
    static SensorTable& instance();

    const std::int32_t objectSlots = kObjectSlots;
    const std::int32_t sensorCount = kSensorCount;
    std::array<std::atomic<std::uint8_t>, kSensorCount> present{}; // [n - 1] != 0: sensor n heard
    std::atomic<std::int32_t> baseId{0};    // identifier & 0xF00 of the latest frame of a valid sensor
    std::atomic<std::int32_t> currentId{0}; // block of the selected sensor: selected * 16 + baseId

    // Reader thread, for every stored frame: moves baseId; marks presence on 0x310 ... 0x390 exactly.
    void MarkReceived(std::uint32_t id);
    // 1 + the lowest index whose presence byte is set; 0 if none.
    int FirstPresentSensor() const;
    // Forgets every sensor heard; baseId and the frames stay.
    void ClearPresence();
    bool isPresent(int sensor) const;

private:
    SensorTable() = default;
};

// Selected sensor 1 ... 9, or 0 for none.
extern std::atomic<std::int32_t> g_selectedSensor;
// The selection the decoder last adapted the displays to; starts at 1, kStoppedSelection after a stop.
extern std::atomic<std::int32_t> g_lastSelectedSensor;

// g_selectedSensor = sensor (0 ... 9) and currentId = sensor * 16 + baseId.
void selectSensor(int sensor);
// The menu item of sensor n: checked while it is selected, enabled while it is present.
bool isSensorItemChecked(int sensor);
bool isSensorItemEnabled(int sensor);
// Stop sequence of the processing object: the first record after a restart adapts the displays again.
void forceSelectionChange();

// Everything back to a program's start: nothing heard or selected, block `baseId` (currentId the same),
// every frame empty. For tests, fuzzing and tools that decode one log after another.
void resetTargetStore(std::int32_t baseId = 0);
