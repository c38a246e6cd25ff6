#pragma once
// The decoder's way to the three windows inside kelvanore-snapshot: everything runs on the one
// (UI) thread, so every send is a direct call, through the same entry points the Test Tool uses.

#include <atomic>

#include "radar/display_interface.h"

class ArrayView;
class CChildView;
class CSumList;
class CTargetList;

class SnapshotDisplays : public DisplayInterface {
public:
    SnapshotDisplays(CChildView& view, CTargetList& detectionTable, CSumList& summaryTable)
        : m_view(view), m_detectionTable(detectionTable), m_summaryTable(summaryTable)
    {
    }

    // The array view takes the main frame's notices too, as in the Test Tool; null: none.
    void setArrayView(ArrayView* view) { m_array = view; }

    bool isRunning() override { return true; }
    bool isRadarViewPaused() override;
    bool isProcessingObjectRegistered() override { return true; }
    bool sendTargetUpdateToMainFrameChildren(int sensor) override;
    bool isSummaryTableOpen() override { return true; }
    bool sendTargetUpdateToSummaryTable(std::uint32_t id, const SensorFrame* frame) override;
    void rebuildSummaryTableAndRepaint() override;
    bool isDetectionTableOpen() override { return true; }
    bool sendTargetUpdateToDetectionTable(std::uint32_t id, const SensorFrame* frame) override;
    void rebuildDetectionTableColumns() override;

private:
    CChildView& m_view;
    CTargetList& m_detectionTable;
    CSumList& m_summaryTable;
    ArrayView* m_array = nullptr;
    std::atomic<bool> m_run{true}; // never cleared: nothing stops a snapshot half way
};
