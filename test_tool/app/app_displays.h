#pragma once
// The decoder's displays in the running program: the radar view, the detection table and the network
// summary table as the application has them registered. One instance per processing object, made
// with that object's run flag; called on the processing thread.
//
// Every window operation runs on the user-interface thread inside a synchronous send that gives up
// when the run flag is cleared before the UI thread has taken it. The work looks the window up in
// the registry again when it runs, since a table may have been closed while the send was queued.

#include <atomic>
#include <cstdint>

#include "radar/display_interface.h"

class Ccorvane_200App;

class AppDisplays final : public DisplayInterface {
public:
    AppDisplays(Ccorvane_200App& app, const std::atomic<bool>& runFlag);

    bool isRunning() override;
    bool isRadarViewPaused() override;
    bool isProcessingObjectRegistered() override;
    bool sendTargetUpdateToMainFrameChildren(int sensor) override;
    bool isSummaryTableOpen() override;
    bool sendTargetUpdateToSummaryTable(std::uint32_t id, const SensorFrame* frame) override;
    void rebuildSummaryTableAndRepaint() override;
    bool isDetectionTableOpen() override;
    bool sendTargetUpdateToDetectionTable(std::uint32_t id, const SensorFrame* frame) override;
    void rebuildDetectionTableColumns() override;
    // One hand-over to the UI thread for the three windows: one wake-up of it per cycle.
    bool sendCycleToDisplays(int sensor, std::uint32_t id, const SensorFrame* summary,
                             const SensorFrame* detection) override;

private:
    Ccorvane_200App& m_app;
    const std::atomic<bool>& m_runFlag;
};
