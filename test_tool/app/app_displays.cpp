/*
 * Implements DisplayInterface for the running program by forwarding each decoder request to the
 * windows the application has registered. Queries read the registry or run state directly on the
 * calling thread. Every window update is wrapped in a sendToUi lambda that captures the
 * application and looks the window up again when it runs on the UI thread, so a closed table is
 * skipped. The run flag shared with the processing object lets a send give up.
 */
#include "test_tool/app/app_displays.h"

#include "test_tool/app/corvane_200_app.h"
#include "test_tool/app/main_frame.h"
#include "test_tool/views/send_to_ui.h"
#include "test_tool/views/child_view.h"
#include "test_tool/views/sum_list.h"
#include "test_tool/views/target_list.h"

AppDisplays::AppDisplays(Ccorvane_200App& app, const std::atomic<bool>& runFlag)
    : m_app(app), m_runFlag(runFlag)
{
}

bool AppDisplays::isRunning()
{
    // Relaxed load: it gives only the flag's value, with no ordering against other data.
    return m_runFlag.load(std::memory_order_relaxed);
}

bool AppDisplays::isRadarViewPaused()
{
    // The frame and its view live as long as the application; the view's run state is atomic.
    const CMainFrame* frame = m_app.publishedMainFrame();
    const CChildView* view = frame != nullptr ? frame->view() : nullptr;
    // A missing frame or view counts as not paused, so the decoder keeps sending.
    return view != nullptr && !view->isRunning();
}

bool AppDisplays::isProcessingObjectRegistered()
{
    return m_app.isProcessingObjectRegistered();
}

bool AppDisplays::sendTargetUpdateToMainFrameChildren(int sensor)
{
    // The lambda captures the application itself, so it does not depend on this object.
    Ccorvane_200App& app = m_app;
    return sendToUi(
        [&app, sensor] {
            if (CMainFrame* frame = app.publishedMainFrame())
                frame->sendTargetUpdateToDescendants(sensor);
        },
        m_runFlag);
}

bool AppDisplays::isSummaryTableOpen()
{
    return m_app.summaryTable() != nullptr;
}

bool AppDisplays::sendTargetUpdateToSummaryTable(std::uint32_t id, const SensorFrame* frame)
{
    Ccorvane_200App& app = m_app;
    return sendToUi(
        [&app, id, frame] {
            if (app.summaryTable() != nullptr)
                app.tableRefresh().summaryNotice(id, frame); // a copy; the cells at the next refresh
        },
        m_runFlag);
}

void AppDisplays::rebuildSummaryTableAndRepaint()
{
    Ccorvane_200App& app = m_app;
    // Pending summary notices are discarded inside the lookup, before the table is returned, so
    // nothing queued for the old layout reaches the rebuilt table.
    CSumList::RebuildTable(
        [&app] {
            app.tableRefresh().discardSummary(); // what waits belongs to the old layout
            return app.summaryTable();
        },
        m_runFlag);
}

bool AppDisplays::isDetectionTableOpen()
{
    return m_app.detectionTable() != nullptr;
}

bool AppDisplays::sendTargetUpdateToDetectionTable(std::uint32_t id, const SensorFrame* frame)
{
    Ccorvane_200App& app = m_app;
    return sendToUi(
        [&app, id, frame] {
            if (app.detectionTable() != nullptr)
                app.tableRefresh().detectionNotice(id, frame); // a copy; the cells at the next refresh
        },
        m_runFlag);
}

// A null summary or detection frame skips that table; the radar view's children are notified
// whenever the main frame is published.
bool AppDisplays::sendCycleToDisplays(int sensor, std::uint32_t id, const SensorFrame* summary,
                                      const SensorFrame* detection)
{
    Ccorvane_200App& app = m_app;
    return sendToUi(
        [&app, sensor, id, summary, detection] {
            if (CMainFrame* frame = app.publishedMainFrame())
                frame->sendTargetUpdateToDescendants(sensor);
            if (summary != nullptr && app.summaryTable() != nullptr)
                app.tableRefresh().summaryNotice(id, summary);
            if (detection != nullptr && app.detectionTable() != nullptr)
                app.tableRefresh().detectionNotice(id, detection);
        },
        m_runFlag);
}

void AppDisplays::rebuildDetectionTableColumns()
{
    Ccorvane_200App& app = m_app;
    // Same pattern as the summary rebuild: waiting detection notices are dropped before the table
    // with the new object columns is handed back.
    CTargetList::RebuildObjectColumns(
        [&app] {
            app.tableRefresh().discardDetection(); // what waits belongs to the old columns
            return app.detectionTable();
        },
        m_runFlag);
}
