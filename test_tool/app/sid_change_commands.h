#pragma once
// Tools > "Change Sensor ID…", a command target of the menu chain: opens the guided change's window
// (one at a time; a second command brings it to the top). The window is a top-level window of the
// main frame, deleted when closed. UI thread only.

#include <QPointer>

#include <functional>

#include "test_tool/app/cmd_ui.h"

class CanAcquisition;
class QWidget;
class SidChangeDialog;

class SidChangeCommands : public CCmdTarget {
public:
    // `owner` gives the window's parent (the main frame; null before there is one). The acquisition
    // outlives this object.
    SidChangeCommands(CanAcquisition& acquisition, std::function<QWidget*()> owner);
    ~SidChangeCommands() override;
    SidChangeCommands(const SidChangeCommands&) = delete;
    SidChangeCommands& operator=(const SidChangeCommands&) = delete;

    bool OnCmdMsg(unsigned id, CCmdUI* ui) override;
    void OnChangeSensorId();

    // The open window; null when closed.
    SidChangeDialog* dialog() const;

private:
    CanAcquisition& m_acquisition;
    std::function<QWidget*()> m_owner;
    QPointer<SidChangeDialog> m_dialog;
};
