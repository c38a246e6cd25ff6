#pragma once
// CMainFrame: the Test Tool's one main window. It holds the radar view as its only pane and a status
// bar, carries the menu, routes every command (view first, then itself, then the next target of its
// chain: the application), and starts the Configuration Tool and watches it, so that the CAN side is
// taken back (through AcquisitionControl) once the tool has ended.

#include <QMainWindow>
#include <QTimer>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/process.h"
#include "test_tool/app/acquisition_control.h"
#include "test_tool/app/cmd_ui.h"

class ArrayCommands;
class CChildView;
class ElidedLabel;
class QHBoxLayout;
class DecoderStats;
class QAction;
class QCloseEvent;
class QLabel;
class QMenu;
class QShowEvent;
class QStatusBar;
class ViewCommands;

// The Configuration Tool's file name, looked up in the working directory, then beside this program.
inline constexpr const char* kConfigToolFileName = "kelvanore-config-tool";

class CMainFrame : public QMainWindow, public CCmdTarget {
public:
    static constexpr int kLaunchTimerPeriodMs = 100;

    // `nextTarget` gets every command neither the view nor the frame handles; `decoderStats` feeds the
    // Sensor Health window and outlives the frame.
    CMainFrame(AcquisitionControl& acquisition, CCmdTarget& nextTarget, const DecoderStats& decoderStats);
    ~CMainFrame() override;

    // Creates the window: title and placement (PreCreateWindow), then the view, status bar, menu and
    // icon (OnCreate). False when the window could not be made.
    bool LoadFrame();

    // View first, then the frame, then the next target.
    bool OnCmdMsg(unsigned id, CCmdUI* ui) override;

    // WM_TARGET_UPDATE (sensor, 0) to every descendant window, at all levels; the radar view reacts
    // (see CChildView::OnTargetUpdate for what `sensor` means to it).
    void sendTargetUpdateToDescendants(int sensor);

    // Starts the Configuration Tool in a terminal window and watches it (acquisition is already
    // stopped). On failure: the log line and the message box; nothing is watched.
    void Launch();

    CChildView* view() const { return m_wndView; }
    // The View menu's radar-view items and the health and history windows.
    ViewCommands* viewCommands() const { return m_viewCommands.get(); }
    // View > "Array" and File > "Open Array…" with the array view.
    ArrayCommands* arrayCommands() const { return m_arrayCommands.get(); }
    QStatusBar* statusBarWidget() const { return m_wndStatusBar; }
    // Texts of the status bar panes, in order.
    std::vector<QString> statusPaneTexts() const;
    // The traffic pane (frames/s and frames lost), with where they were lost in its tooltip; set only
    // when the text changes.
    void setTrafficText(const QString& text, const QString& details = {});
    // A pane of the status bar's second line, after the traffic pane (the frame's status bar owns it).
    void addStatusPane(QLabel& pane);
    // The source (channel name or replayed file; empty: none) in the window title, and "STATE: SOURCE"
    // in the message pane ("Ready" while neither is known).
    void setSource(const QString& source, const QString& state);
    // A text shown in the message pane instead of the source for a while (e.g. where a recording went).
    void showNotice(const QString& text, int milliseconds = 10000);
    // The message pane's text, whole.
    QString messageText() const;
    // Evaluates every item's state, as when each menu opens.
    void updateAllMenuStates();
    const std::vector<QMenu*>& menus() const { return m_menus; }
    // The menu item carrying a command identifier; null if none.
    QAction* commandAction(unsigned id) const;
    // Evaluates the state of every item of `menu`, as when it opens.
    void updateMenuState(QMenu& menu);

    bool isWatchingLaunchedTool() const { return !m_launchedTools.empty(); }
    std::size_t watchedToolCount() const { return m_launchedTools.size(); }
    bool isLaunchTimerActive() const { return m_launchTimer.isActive(); }
    // The program Launch() starts; tests put a stand-in here.
    void setLaunchProgram(std::string fileName) { m_launchProgram = std::move(fileName); }

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void PreCreateWindow();
    int OnCreate();
    void OnTimer(int timerId);
    void OnClose(QCloseEvent* event);

    AcquisitionControl& m_acquisition;
    CCmdTarget& m_nextTarget;
    const DecoderStats& m_decoderStats;
    void showMessageText();

    QStatusBar* m_wndStatusBar = nullptr; // owned by the window
    std::vector<QLabel*> m_statusPanes;   // owned by the status bar
    ElidedLabel* m_messagePane = nullptr; // one of them
    QLabel* m_trafficPane = nullptr;      // one of them
    QHBoxLayout* m_secondLine = nullptr;  // owned by the message area
    QString m_stateText;
    QString m_notice;
    std::chrono::steady_clock::time_point m_noticeUntil;
    CChildView* m_wndView = nullptr;      // owned by the window
    std::unique_ptr<ViewCommands> m_viewCommands;
    std::unique_ptr<ArrayCommands> m_arrayCommands;
    std::vector<QMenu*> m_menus;          // owned by the menu bar
    bool m_placed = false;                // the decorations have been allowed for

    // The launch record: the program to start and the started tools still running. A tool started
    // while another still runs is watched too: the CAN side comes back only when the last has ended,
    // since until then a tool may hold the channel.
    std::string m_launchProgram = kConfigToolFileName;
    std::vector<platform::Process> m_launchedTools;
    QTimer m_launchTimer;
};
