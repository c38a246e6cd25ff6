/*
 * Routes the decoder's notices to the radar view, the array view if one is set, the summary table
 * and the detection table. Each send runs the window's own entry point through sendToUi or the
 * table's rebuild helper, always passing the shared m_run flag, which nothing here clears.
 */
#include "tools/snapshot/snapshot_displays.h"

#include "test_tool/views/array_view.h"
#include "test_tool/views/child_view.h"
#include "test_tool/views/sum_list.h"
#include "test_tool/views/target_list.h"

bool SnapshotDisplays::isRadarViewPaused()
{
    // Reports paused whenever the radar view is not running; the view is asked again on every
    // call.
    return !m_view.isRunning();
}

bool SnapshotDisplays::sendTargetUpdateToMainFrameChildren(int sensor)
{
    return sendToUi(
        [this, sensor] {
            m_view.OnTargetUpdate(static_cast<std::uintptr_t>(sensor), 0);
            // The array view gets the same sensor notice only after setArrayView was given one;
            // otherwise only the radar view is told.
            if (m_array != nullptr)
                m_array->OnTargetUpdate(sensor);
        },
        m_run);
}

bool SnapshotDisplays::sendTargetUpdateToSummaryTable(std::uint32_t id, const SensorFrame* frame)
{
    return sendToUi([&] { m_summaryTable.OnTargetUpdate(id, frame); }, m_run);
}

void SnapshotDisplays::rebuildSummaryTableAndRepaint()
{
    CSumList::RebuildTable([this] { return &m_summaryTable; }, m_run);
}

bool SnapshotDisplays::sendTargetUpdateToDetectionTable(std::uint32_t id, const SensorFrame* frame)
{
    return sendToUi([&] { m_detectionTable.OnTargetUpdate(id, frame); }, m_run);
}

void SnapshotDisplays::rebuildDetectionTableColumns()
{
    CTargetList::RebuildObjectColumns([this] { return &m_detectionTable; }, m_run);
}
