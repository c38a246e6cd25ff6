/*
 * Routes the two Tools commands to one window each, made on the first command and kept in a
 * QPointer that reads null again once the window has deleted itself after finishing. A repeated
 * command reuses the open window and only brings it forward. The destructor deletes any window
 * still open while the acquisition they hold by reference is still alive.
 */
#include "test_tool/app/sid_change_commands.h"

#include "test_tool/app/command_ids.h"
#include "test_tool/app/commissioning_dialog.h"
#include "test_tool/app/sid_change_dialog.h"

SidChangeCommands::SidChangeCommands(CanAcquisition& acquisition, Places places)
    : m_acquisition(acquisition)
    , m_places(std::move(places))
{
}

SidChangeCommands::~SidChangeCommands()
{
    // A change under way is cancelled and logged while the acquisition is still there.
    delete m_dialog.data();
    // Deleting the null pointer of a window already closed does nothing.
    delete m_commissioning.data();
}

SidChangeDialog* SidChangeCommands::dialog() const
{
    return m_dialog.data();
}

CommissioningDialog* SidChangeCommands::commissioning() const
{
    return m_commissioning.data();
}

bool SidChangeCommands::OnCmdMsg(unsigned id, CCmdUI* ui)
{
    // Other ids return false so the menu chain goes on to the next target.
    if (id != ID_TOOLS_CHANGE_SENSOR_ID && id != ID_TOOLS_COMMISSION_ARRAY)
        return false;
    // A non-null ui is the menu asking whether to enable the item, not the command itself.
    if (ui != nullptr)
        ui->Enable(true); // on a replay the window says why nothing can be sent
    else if (id == ID_TOOLS_CHANGE_SENSOR_ID)
        OnChangeSensorId();
    else
        OnCommissionArray();
    return true;
}

template <typename Window, typename Make>
void SidChangeCommands::showWindow(QPointer<Window>& window, Make make)
{
    // A window closed earlier has deleted itself, so the QPointer is null and a fresh window is
    // made.
    if (!window) {
        window = make();
        // Qt::Window makes it a separate top-level window, though it has a parent.
        window->setWindowFlag(Qt::Window);
        QObject::connect(window, &QDialog::finished, window, &QObject::deleteLater);
    }
    window->show();
    window->raise();
    window->activateWindow();
}

void SidChangeCommands::OnChangeSensorId()
{
    showWindow(m_dialog, [this] { return new SidChangeDialog(m_acquisition, m_places.owner()); });
}

void SidChangeCommands::OnCommissionArray()
{
    showWindow(m_commissioning, [this] {
        return new CommissioningDialog(m_acquisition, m_places.recordFolder, m_places.summaryTable, m_places.owner());
    });
}
