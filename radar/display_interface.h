#pragma once
// What the decoder needs of the application and its windows, and nothing more. The application
// implements it on Qt; tests implement it with a recorder. Every member is called on the
// processing thread.

#include <cstdint>

struct SensorFrame;

// WM_USER + 1: the one notification from the decoder to the displays.
constexpr std::uint32_t WM_TARGET_UPDATE = 0x0401;

class DisplayInterface {
public:
    virtual ~DisplayInterface() = default;

    // The processing object's run flag (m_run); false makes the decoder leave the batch.
    virtual bool isRunning() = 0;
    // The radar view's run state is "paused" (m_bRunning false): the whole batch is dropped.
    virtual bool isRadarViewPaused() = 0;
    // The processing object (the application's m_pData) is registered.
    virtual bool isProcessingObjectRegistered() = 0;

    // Sends: synchronous, the receiver has handled the message when they return true. A send may give
    // up (the sender's run flag was cleared before the UI thread took it) and then returns false.
    // A frame passed to a send is valid only during the call; the receiver must not keep it.

    // WM_TARGET_UPDATE (sensor, 0) to every child window of the main frame, recursively: display frame
    // `sensor` (1 ... 9) now holds that sensor's complete cycle, or has just been emptied, and the
    // radar view takes its copy of that frame. The frames of sensors still in mid-cycle are left alone,
    // so the view never shows a cycle being filled.
    virtual bool sendTargetUpdateToMainFrameChildren(int sensor) = 0;

    // The network summary table is open.
    virtual bool isSummaryTableOpen() = 0;
    // WM_TARGET_UPDATE (identifier of the cycle-start record, summary frame of its sensor).
    virtual bool sendTargetUpdateToSummaryTable(std::uint32_t id, const SensorFrame* frame) = 0;
    // Rebuilds the summary table's layout for the new currentId, then repaints it at once.
    virtual void rebuildSummaryTableAndRepaint() = 0;

    // The detection table is open.
    virtual bool isDetectionTableOpen() = 0;
    // WM_TARGET_UPDATE (identifier of the record, display frame of the selected sensor or an empty one).
    virtual bool sendTargetUpdateToDetectionTable(std::uint32_t id, const SensorFrame* frame) = 0;
    // Rebuilds the detection table's columns for the new currentId.
    virtual void rebuildDetectionTableColumns() = 0;

    // The sends of a cycle's end, in this order: the main frame's children (sensor), the summary
    // table (id, summary) unless `summary` is null, the detection table (id, detection) unless
    // `detection` is null. An application may carry them to its windows in one hand-over; each is
    // still handled before this returns. Returns what the send to the main frame's children returned.
    virtual bool sendCycleToDisplays(int sensor, std::uint32_t id, const SensorFrame* summary,
                                     const SensorFrame* detection)
    {
        const bool shown = sendTargetUpdateToMainFrameChildren(sensor);
        if (summary != nullptr)
            sendTargetUpdateToSummaryTable(id, summary);
        if (detection != nullptr)
            sendTargetUpdateToDetectionTable(id, detection);
        return shown;
    }
};
