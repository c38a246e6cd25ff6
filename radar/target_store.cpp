/*
 * Keeps, for each sensor, the decoded records of the current cycle in two frame arrays, along with
 * which sensors have been heard, the identifier block in use and the selected sensor. The reader
 * calls MarkReceived for each stored frame. selectSensor combines the selection with the latest
 * block to give currentId. resetTargetStore returns all of this state to its start values,
 * including the selection pair.
 */
#include "radar/target_store.h"

#include "radar/sensor_health.h"

std::array<SensorFrame, kSensorCount> g_displayFrames;
std::array<SensorFrame, kSensorCount> g_summaryFrames;

std::atomic<std::int32_t> g_selectedSensor{0};
std::atomic<std::int32_t> g_lastSelectedSensor{1};

// Once the frame holds kMaxFrameRecords records, the oldest is dropped before the push, so the
// size never exceeds that cap.
void appendTarget(SensorFrame& frame, const TargetRecord& record)
{
    // A sensor that never sends its cycle start must not make the frame grow without end.
    if (frame.targets.size() >= kMaxFrameRecords)
        frame.targets.pop_front();
    frame.targets.push_back(record);
}

void emptyFrame(SensorFrame& frame)
{
    frame.targets.clear();
}

void copyFrame(const SensorFrame& source, SensorFrame& destination)
{
    destination.targets = source.targets;
}

void EmptyAllFrames()
{
    for (SensorFrame& frame : g_displayFrames)
        emptyFrame(frame);
    for (SensorFrame& frame : g_summaryFrames)
        emptyFrame(frame);
}

SensorTable& SensorTable::instance()
{
    static SensorTable* table = new SensorTable; // lives to the end of the process, past every thread
    return *table;
}

void SensorTable::MarkReceived(std::uint32_t id)
{
    const int sensor = sensorOfId(id);
    if (!isValidSensor(sensor))
        return;
    // Runs for every identifier of a valid sensor, before the presence test, so any frame of the
    // block moves baseId; 0x335 gives 0x300.
    baseId.store(static_cast<std::int32_t>(id & 0xF00), std::memory_order_relaxed);
    // Only the exact cycle-start identifiers of block 0x300 mark a sensor present.
    if (id == 0x300u + 0x10u * static_cast<std::uint32_t>(sensor))
        present[sensor - 1].store(1, std::memory_order_relaxed);
}

int SensorTable::FirstPresentSensor() const
{
    // Presence byte 0 stands for sensor 1, so the first set byte at index 2 returns 3.
    for (int index = 0; index < sensorCount; ++index) {
        if (present[index].load(std::memory_order_relaxed) != 0)
            return index + 1;
    }
    return 0;
}

void SensorTable::ClearPresence()
{
    for (auto& byte : present)
        byte.store(0, std::memory_order_relaxed);
}

bool SensorTable::isPresent(int sensor) const
{
    return isValidSensor(sensor) && present[sensor - 1].load(std::memory_order_relaxed) != 0;
}

void selectSensor(int sensor)
{
    SensorTable& table = SensorTable::instance();
    g_selectedSensor.store(sensor, std::memory_order_relaxed);
    // With sensor 2 and baseId 0x300 this gives 0x320; sensor 0 leaves currentId equal to baseId.
    table.currentId.store(sensor * 16 + table.baseId.load(std::memory_order_relaxed),
                          std::memory_order_relaxed);
}

bool isSensorItemChecked(int sensor)
{
    return g_selectedSensor.load(std::memory_order_relaxed) == sensor;
}

bool isSensorItemEnabled(int sensor)
{
    return SensorTable::instance().isPresent(sensor);
}

void forceSelectionChange()
{
    // Ten matches no selection from 0 to 9, so the next comparison with g_selectedSensor always
    // sees a change.
    g_lastSelectedSensor.store(kStoppedSelection, std::memory_order_relaxed);
}

void resetTargetStore(std::int32_t baseId)
{
    SensorTable& table = SensorTable::instance();
    table.ClearPresence();
    // Selection and last selection get the same start values as their initializers, 0 and 1.
    table.baseId = baseId;
    table.currentId = baseId;
    g_selectedSensor = 0;
    g_lastSelectedSensor = 1;
    EmptyAllFrames();
}
