#include "radar/decoder.h"

#include <cstring>


namespace {

constexpr auto relaxed = std::memory_order_relaxed;

void setCurrentIdFor(int sensor)
{
    SensorTable& table = SensorTable::instance();
    table.currentId.store(sensor * 16 + table.baseId.load(relaxed), relaxed);
}

// Brings the displays in line with the selection, choosing the first present sensor when none is
// selected. `id` is the identifier of the record being processed.
void adaptToSelection(std::uint32_t id, DisplayInterface& displays)
{
    int selected = g_selectedSensor.load(relaxed);
    if (selected == 0) {
        const int first = SensorTable::instance().FirstPresentSensor();
        // On failure `selected` takes the operator's choice made meanwhile, which wins.
        if (g_selectedSensor.compare_exchange_strong(selected, first, relaxed)) {
            selected = first;
            if (selected != 0 && displays.isSummaryTableOpen()) {
                setCurrentIdFor(selected);
                displays.rebuildSummaryTableAndRepaint();
            }
        }
    }

    for (int sensor = 1; sensor <= kSensorCount; ++sensor) {
        emptyFrame(g_displayFrames[sensor - 1]);
        displays.sendTargetUpdateToMainFrameChildren(sensor);
    }

    if (selected != 0 && displays.isDetectionTableOpen() && displays.isProcessingObjectRegistered()) {
        setCurrentIdFor(selected);
        displays.rebuildDetectionTableColumns();
        displays.sendTargetUpdateToDetectionTable(id, &g_displayFrames[selected - 1]);
    }

    // Remember what the displays were adapted to, not a selection that changed meanwhile: that one
    // is then adapted to at the next record.
    g_lastSelectedSensor.store(selected, relaxed);
}

// Hands sensor n's completed cycle to the displays, then empties its frames so that the
// cycle-start record opens the next one.
void closeCycle(int sensor, std::uint32_t id, DisplayInterface& displays, DecoderObserver& observer)
{
    SensorFrame& display = g_displayFrames[sensor - 1];
    SensorFrame& summary = g_summaryFrames[sensor - 1];

    const bool toSummary = displays.isSummaryTableOpen() && displays.isProcessingObjectRegistered();
    const bool toDetection = sensor == g_selectedSensor.load(relaxed) && displays.isDetectionTableOpen()
                             && displays.isProcessingObjectRegistered();
    if (displays.sendCycleToDisplays(sensor, id, toSummary ? &summary : nullptr, toDetection ? &display : nullptr))
        observer.cycleShown();
    // Every sensor's display frame, selected or not, holds one cycle at most.
    emptyFrame(display);
    emptyFrame(summary);
}

} // namespace

TargetRecord DecodeRecord(const CanRecord& record)
{
    return decodeObjectMessage(record.data, record.timeStamp);
}

int ProcessPkt(const void* records, std::uint64_t byteCount, DisplayInterface& displays, DecoderObserver& observer)
{
    // Bus health is the bus's, whatever the radar view shows: told before the pause drops the batch.
    observer.batchArrived(records, static_cast<std::size_t>(byteCount / kCanRecordSize));
    if (displays.isRadarViewPaused())
        return 0;
    const auto* bytes = static_cast<const unsigned char*>(records);
    // Whole records only: a count that is not a multiple of 20 must not read past the batch.
    for (std::uint64_t offset = 0; offset + kCanRecordSize <= byteCount; offset += kCanRecordSize) {
        if (!displays.isRunning()) {
            observer.logLine("[Warning] leave ProcessPkt 1 .");
            return 0;
        }
        CanRecord record;
        std::memcpy(&record, bytes + offset, sizeof record);
        const int sensor = sensorOfId(record.id);
        // A foreign or short frame costs only itself; the radar records after it are still decoded.
        if (!isValidSensor(sensor)) {
            observer.foreignRecordSkipped(record);
            continue;
        }
        if (!isObjectMessageLength(record.dataLength)) {
            observer.shortRecordSkipped(sensor, record);
            continue;
        }
        const int selected = g_selectedSensor.load(relaxed);
        if (selected == 0 || g_lastSelectedSensor.load(relaxed) != selected)
            adaptToSelection(record.id, displays);
        const TargetRecord target = DecodeRecord(record);
        if (isCycleStart(record.id))
            closeCycle(sensor, record.id, displays, observer);
        appendTarget(g_summaryFrames[sensor - 1], target);
        appendTarget(g_displayFrames[sensor - 1], target);
    }
    return 0;
}
