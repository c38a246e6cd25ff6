/*
 * Routes the View menu's commands to the radar view and to two side windows held through guarded
 * pointers. OnCmdMsg handles both a state query (non-null ui) and the command itself (null ui).
 * The two window commands go through showOrRaise, which builds a window only when its pointer is
 * null.
 */
#include "test_tool/app/view_commands.h"

#include "test_tool/app/command_ids.h"
#include "test_tool/views/window_placement.h"
#include "test_tool/views/child_view.h"
#include "test_tool/views/object_history_window.h"
#include "test_tool/views/sensor_health_window.h"

namespace {

// Shows a window made on demand, or brings the open one to the top.
template <class Window, class Make>
void showOrRaise(QPointer<Window>& window, Make make, const QWidget& mainWindow)
{
    // A QPointer turns null once its window is deleted, and a window is deleted when closed. A
    // closed window is therefore built afresh here, never shown through a dangling pointer.
    if (!window) {
        window = make();
        window->setAttribute(Qt::WA_DeleteOnClose);
        placeBeside(*window, mainWindow);
    }
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace

ViewCommands::~ViewCommands()
{
    // data() is null for a window already closed, and deleting null does nothing.
    delete m_history.data();
    delete m_health.data();
}

SensorHealthWindow* ViewCommands::sensorHealthWindow() const
{
    return m_health.data();
}

ObjectHistoryWindow* ViewCommands::objectHistoryWindow() const
{
    return m_history.data();
}

bool ViewCommands::OnCmdMsg(unsigned id, CCmdUI* ui)
{
    switch (id) {
    case ID_VIEW_SENSOR_HEALTH:
        if (ui == nullptr)
            OnViewSensorHealth();
        return true;
    case ID_VIEW_OBJECT_HISTORY:
        if (ui == nullptr)
            OnViewObjectHistory();
        return true;
    case ID_VIEW_TRAILS:
        // A query only reports the check state; only the command itself flips trails.
        if (ui != nullptr)
            ui->SetCheck(m_view.trails());
        else
            m_view.setTrails(!m_view.trails());
        return true;
    case ID_VIEW_ZOOM_TO_FIT:
        if (ui == nullptr)
            m_view.zoomToFit();
        return true;
    case ID_VIEW_DEFAULT_SCALE:
        if (ui == nullptr)
            m_view.defaultScale();
        return true;
    default:
        return false;
    }
}

void ViewCommands::OnViewSensorHealth()
{
    showOrRaise(m_health, [this] { return new SensorHealthWindow(m_decoderStats, &m_owner); }, m_owner);
}

void ViewCommands::OnViewObjectHistory()
{
    showOrRaise(m_history, [this] { return new ObjectHistoryWindow(m_view, &m_owner); }, m_owner);
}
