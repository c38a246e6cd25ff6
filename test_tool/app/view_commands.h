#pragma once
// The View menu's items for the radar view and the windows beside it: "Sensor Health",
// "Object History", "Trails" (checked while on), "Zoom to Fit" and "Default Scale". The main frame
// offers every command here first, as it offers them to its view.
//
// The two windows are top-level windows of the main frame, made on first use, deleted when closed;
// a View command for one that is open brings it to the top. UI thread only.

#include <QPointer>

#include "test_tool/app/cmd_ui.h"

class CChildView;
class DecoderStats;
class ObjectHistoryWindow;
class QWidget;
class SensorHealthWindow;

class ViewCommands : public CCmdTarget {
public:
    // `owner` parents the windows; `view` is the radar view; `decoderStats` feeds Sensor Health; all
    // outlive this object.
    ViewCommands(QWidget& owner, CChildView& view, const DecoderStats& decoderStats)
        : m_owner(owner), m_view(view), m_decoderStats(decoderStats)
    {
    }
    // Deletes the open windows: the history window lets go of the view, which must still be there.
    ~ViewCommands() override;
    ViewCommands(const ViewCommands&) = delete;
    ViewCommands& operator=(const ViewCommands&) = delete;

    bool OnCmdMsg(unsigned id, CCmdUI* ui) override;

    void OnViewSensorHealth();
    void OnViewObjectHistory();

    // Open windows; null when closed.
    SensorHealthWindow* sensorHealthWindow() const;
    ObjectHistoryWindow* objectHistoryWindow() const;

private:
    QWidget& m_owner;
    CChildView& m_view;
    const DecoderStats& m_decoderStats;
    QPointer<SensorHealthWindow> m_health;
    QPointer<ObjectHistoryWindow> m_history;
};
