#pragma once
// The tables' share of the decoder's notices. Inside the synchronous send the decoder still waits
// while the table's copy of the frame it names is taken, but that copy is all the send does: the
// cells are written at the refresh clock's next tick, once for everything that came in between (the
// latest frame of each sensor for the summary table, the latest frame for the detection table).
//
// UI thread only. The tables are looked up again at the tick: one closed meanwhile gets nothing.

#include <array>
#include <bitset>
#include <cstdint>
#include <functional>

#include "radar/target_store.h"
#include "test_tool/views/frame_clock.h"

class CSumList;
class CTargetList;

class TableRefresh : private FrameClient {
public:
    TableRefresh(std::function<CSumList*()> summaryTable, std::function<CTargetList*()> detectionTable);
    ~TableRefresh() override;
    TableRefresh(const TableRefresh&) = delete;
    TableRefresh& operator=(const TableRefresh&) = delete;

    // A notice for the summary table (`frame` null counts as empty). Notices of no sensor are
    // dropped: they name no rows.
    void summaryNotice(std::uint32_t id, const SensorFrame* frame);
    // A notice for the detection table.
    void detectionNotice(std::uint32_t id, const SensorFrame* frame);
    // The table is being rebuilt: what waits for it belongs to the old layout.
    void discardSummary();
    void discardDetection();

    // Writes what waits now (also what the clock's tick does).
    void refreshNow() override;

private:
    std::function<CSumList*()> m_summaryTable;
    std::function<CTargetList*()> m_detectionTable;
    std::array<SensorFrame, kSensorCount> m_summaryFrames;
    std::array<std::uint32_t, kSensorCount> m_summaryIds{};
    std::bitset<kSensorCount> m_summaryWaiting;
    SensorFrame m_detectionFrame;
    std::uint32_t m_detectionId = 0;
    bool m_detectionWaiting = false;
};
