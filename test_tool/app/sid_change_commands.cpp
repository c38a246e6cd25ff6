#include "test_tool/app/sid_change_commands.h"

#include "test_tool/app/command_ids.h"
#include "test_tool/app/sid_change_dialog.h"

SidChangeCommands::SidChangeCommands(CanAcquisition& acquisition, std::function<QWidget*()> owner)
    : m_acquisition(acquisition)
    , m_owner(std::move(owner))
{
}

SidChangeCommands::~SidChangeCommands()
{
    // A change under way is cancelled and logged while the acquisition is still there.
    delete m_dialog.data();
}

SidChangeDialog* SidChangeCommands::dialog() const
{
    return m_dialog.data();
}

bool SidChangeCommands::OnCmdMsg(unsigned id, CCmdUI* ui)
{
    if (id != ID_TOOLS_CHANGE_SENSOR_ID)
        return false;
    if (ui != nullptr)
        ui->Enable(true); // on a replay the window says why nothing can be sent
    else
        OnChangeSensorId();
    return true;
}

void SidChangeCommands::OnChangeSensorId()
{
    if (!m_dialog) {
        m_dialog = new SidChangeDialog(m_acquisition, m_owner());
        m_dialog->setWindowFlag(Qt::Window);
        QObject::connect(m_dialog, &QDialog::finished, m_dialog, &QObject::deleteLater);
    }
    m_dialog->show();
    m_dialog->raise();
    m_dialog->activateWindow();
}
