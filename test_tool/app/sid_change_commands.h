#pragma once
// Tools > "Change Sensor ID…" and "Commission Array…", a command target of the menu chain: each opens
// its window (one of each at a time; a second command brings it to the top). The windows are
// top-level windows of the main frame, deleted when closed. UI thread only.

#include <QPointer>

#include <functional>
#include <string>

#include "test_tool/app/cmd_ui.h"

class CanAcquisition;
class CommissioningDialog;
class QDialog;
class QWidget;
class SidChangeDialog;

class SidChangeCommands : public CCmdTarget {
public:
    struct Places {
        std::function<QWidget*()> owner;             // the windows' parent: the main frame (null before it)
        std::function<std::string()> recordFolder;   // where a commissioning record goes
        std::function<QWidget*()> summaryTable;      // for the record's picture; null when closed
    };
    // The acquisition outlives this object.
    SidChangeCommands(CanAcquisition& acquisition, Places places);
    ~SidChangeCommands() override;
    SidChangeCommands(const SidChangeCommands&) = delete;
    SidChangeCommands& operator=(const SidChangeCommands&) = delete;

    bool OnCmdMsg(unsigned id, CCmdUI* ui) override;
    void OnChangeSensorId();
    void OnCommissionArray();

    // The open windows; null when closed.
    SidChangeDialog* dialog() const;
    CommissioningDialog* commissioning() const;

private:
    // Shows `window`, made by `make` when there is none.
    template <typename Window, typename Make>
    void showWindow(QPointer<Window>& window, Make make);

    CanAcquisition& m_acquisition;
    Places m_places;
    QPointer<SidChangeDialog> m_dialog;
    QPointer<CommissioningDialog> m_commissioning;
};
