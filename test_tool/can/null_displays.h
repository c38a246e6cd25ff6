#pragma once
// Displays that show nothing: no window is open, the radar view runs, every send is taken at
// once. For a processing object without a user interface (benchmarks, tests, a factory that
// gives none).

#include <atomic>

#include "radar/display_interface.h"

class NullDisplays : public DisplayInterface {
public:
    explicit NullDisplays(const std::atomic<bool>& runFlag) : m_runFlag(runFlag) {}

    bool isRunning() override { return m_runFlag.load(std::memory_order_relaxed); }
    bool isRadarViewPaused() override { return false; }
    bool isProcessingObjectRegistered() override { return true; }
    bool sendTargetUpdateToMainFrameChildren(int /*sensor*/) override { return true; }
    bool isSummaryTableOpen() override { return false; }
    bool sendTargetUpdateToSummaryTable(std::uint32_t, const SensorFrame*) override { return true; }
    void rebuildSummaryTableAndRepaint() override {}
    bool isDetectionTableOpen() override { return false; }
    bool sendTargetUpdateToDetectionTable(std::uint32_t, const SensorFrame*) override { return true; }
    void rebuildDetectionTableColumns() override {}

private:
    const std::atomic<bool>& m_runFlag;
};
