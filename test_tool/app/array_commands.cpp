/*
 * Routes the array menu commands and owns the mounting the array view draws with. The constructor
 * loads the start-up mounting file; later opens replace it and push it into the view if one is
 * open. The view is created lazily, deletes itself on close, and is tracked by a QPointer, so each
 * forwarder checks that pointer first.
 */
#include "test_tool/app/array_commands.h"

#include <QFileDialog>

#include <cstdlib>
#include <filesystem>

#include "canl2/channel_config.h"
#include "test_tool/app/command_ids.h"
#include "test_tool/support/log.h"
#include "test_tool/views/array_view.h"
#include "test_tool/views/window_placement.h"

ArrayCommands::ArrayCommands(QWidget& owner, const DecoderStats& decoderStats)
    : m_owner(owner), m_decoderStats(decoderStats)
{
    // Both variables are passed exactly as getenv returns them, which is null when a variable is
    // unset.
    openMounting(sensor_array::defaultMountingPath(std::getenv(kArrayVariable), std::getenv(canl2::kConfigVariable)));
}

ArrayCommands::~ArrayCommands()
{
    // After the view closes itself, the QPointer is null, and deleting null does nothing.
    delete m_view.data();
}

ArrayView* ArrayCommands::arrayView() const
{
    return m_view.data();
}

bool ArrayCommands::OnCmdMsg(unsigned id, CCmdUI* ui)
{
    switch (id) {
    case ID_VIEW_ARRAY:
        // A state request returns true without touching `ui`, so both items stay enabled.
        if (ui == nullptr)
            OnViewArray();
        return true;
    case ID_FILE_OPEN_ARRAY:
        if (ui == nullptr)
            OnFileOpenArray();
        return true;
    default:
        return false;
    }
}

void ArrayCommands::OnViewArray()
{
    // A closed view has been deleted and the pointer is null, so a new view is built here and gets
    // the current mounting and its errors.
    if (!m_view) {
        m_view = new ArrayView(m_decoderStats, &m_owner);
        m_view->setAttribute(Qt::WA_DeleteOnClose);
        placeBeside(*m_view, m_owner);
        m_view->setMounting(m_load.mounting, m_load.errors);
        m_view->setIdentifiedHandler([](int sid, const std::string& name) {
            WriteLog("Identify: SID " + std::to_string(sid) + (name.empty() ? "" : " (" + name + ")"));
        });
    }
    m_view->show();
    m_view->raise();
    m_view->activateWindow();
}

void ArrayCommands::OnFileOpenArray()
{
    // The dialog starts in the folder of the last file; with no file yet, the folder is empty and
    // the dialog picks its own.
    const std::string folder = m_path.empty() ? std::string() : std::filesystem::path(m_path).parent_path().string();
    const QString path = QFileDialog::getOpenFileName(&m_owner, "Open Array", QString::fromStdString(folder),
                                                      "Mounting files (*.conf);;All files (*)");
    if (path.isEmpty())
        return;
    openMounting(path.toStdString());
    // The view is shown after every successful open, creating it if it is closed.
    OnViewArray();
}

void ArrayCommands::openMounting(const std::string& path)
{
    m_path = path;
    if (path.empty()) {
        // An empty path stores the line mounting with no errors, and m_path becomes empty.
        m_load = {sensor_array::lineMounting(), {}};
    } else {
        m_load = sensor_array::loadMountingFile(path);
        for (const std::string& error : m_load.errors)
            WriteLog("[Warning]Array: " + error);
    }
    if (m_view)
        m_view->setMounting(m_load.mounting, m_load.errors);
}

void ArrayCommands::OnTargetUpdate(int sensor)
{
    if (m_view)
        m_view->OnTargetUpdate(sensor);
}

void ArrayCommands::sourceReset()
{
    if (m_view)
        m_view->sourceReset();
}
