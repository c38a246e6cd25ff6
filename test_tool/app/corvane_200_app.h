#pragma once
// Ccorvane_200App: the Test Tool's application object. It runs start-up in its fixed order, the run
// loop with its first and last log lines, and the stop and rebuild of the CAN side (which the
// acquisition owns: CanAcquisition); its members are the registry of windows that the decoder's
// displays reach through the one instance. It is the last command target of the menu chain, and
// offers the File menu's recording and replay commands to their own targets first.
//
// The Qt application object is made by main() (or a test) before this one; this object then
// drives it. Everything here runs on the user-interface thread, except the registry lookups that
// the decoder's displays make from the processing thread (atomics).

#include <QTimer>

#include <atomic>
#include <cstddef>
#include <chrono>
#include <memory>
#include <mutex>

#include "test_tool/app/acquisition_control.h"
#include "test_tool/app/cmd_ui.h"
#include "test_tool/app/display_reset.h"
#include "test_tool/app/recording_control.h"
#include "test_tool/app/replay_session.h"
#include "test_tool/app/table_refresh.h"
#include "test_tool/app/traffic_status.h"
#include "test_tool/can/can_acquisition.h"

class CMainFrame;
class CSumList;
class CTargetList;
class SensorTable;

class Ccorvane_200App : public CCmdTarget, public AcquisitionControl, public DisplayReset {
public:
    static constexpr const char* kAppId = "corvane_200.AppID.NoVersion";
    static constexpr int kLaunchSleeps = 20;     // launch preparation: up to 20 sleeps ...
    static constexpr int kLaunchSleepMs = 100;   // ... of 100 ms, waiting for isExit
    static constexpr int kTrafficPeriodMs = 1000; // the traffic pane's sampling period
    static constexpr int kSourcePeriodMs = 250;   // the source and state's

    Ccorvane_200App();
    ~Ccorvane_200App() override;
    Ccorvane_200App(const Ccorvane_200App&) = delete;
    Ccorvane_200App& operator=(const Ccorvane_200App&) = delete;

    // The one instance; null while there is none.
    static Ccorvane_200App* instance();

    // Start-up. True: run; false: the application ends (the log is then closed, and everything
    // made so far released).
    bool InitInstance();
    // The message loop between "Started to Run ..." and "Closing Application."; closes the log and
    // removes the crash reporter. Returns the loop's exit code.
    int Run();

    // View menu and start-up: open a table, or bring it to the top when it is open.
    void OnViewTargetList();
    void OnViewSumTable();
    // Closes both tables (the main frame's close).
    void closeTables() override;

    // The reader first, then the processing object.
    void stopAcquisition() override;
    // Tools > "Configuration Tool": stop, wait for the processing thread, log, and launch.
    void prepareLaunch();
    // After the Configuration Tool has ended. 1 = running again, 0 = failed (whatever was built
    // stays registered until the next stop).
    int restartAcquisition() override;
    // After a successful restart: forget the sensors heard and rebuild the tables; the operator's
    // sensor stays selected (the first sensor heard is taken instead if it is not heard again).
    void resetSelection() override;
    // Nothing from before a seek or a change of source is shown.
    void resetDisplays() override;

    // The menu's command and menu-state handlers.
    bool OnCmdMsg(unsigned id, CCmdUI* ui) override;
    void OnSelectSensor(int sensor);
    void OnUpdateSelectSensor(int sensor, CCmdUI& ui);
    void OnRefresh();
    void OnUpdateRefresh(CCmdUI& ui);
    void OnAppAbout();
    void OnAppExit();
    RecordingControl& recording() { return m_recording; }
    ReplaySession& replay() { return m_replay; }
    // The CAN side: source, reader, processing object, decoder stats. (A benchmark sets its batch tap
    // before InitInstance.)
    CanAcquisition& acquisition() { return m_acquisition; }

    // The registry.
    CMainFrame* mainFrame() const { return m_pMainWnd.get(); }
    // The frame published for the processing thread (start-up, restart); null before.
    CMainFrame* publishedMainFrame() const { return m_publishedFrame.load(); }
    CTargetList* detectionTable() const { return m_pTargetList.load(); }
    CSumList* summaryTable() const { return m_pSumList.load(); }
    CSoftingCan* can() const { return m_acquisition.reader(); }
    CCanData* data() const { return m_acquisition.processing(); }
    bool isProcessingObjectRegistered() const { return m_acquisition.isProcessingRegistered(); }
    SensorTable* sensorTable() const { return m_pSensorTable; }
    // UI thread: the tables' pending notices, written at the refresh clock's tick.
    TableRefresh& tableRefresh() { return m_tableRefresh; }
    // UI thread: the traffic pane's figures; sampleTraffic() takes a sample now (the pane's timer
    // does every kTrafficPeriodMs) and updates the pane.
    const TrafficStatus& traffic() const { return m_traffic; }
    void sampleTraffic();
    // The source and its state in the window title and the status bar, now (a timer does it every
    // kSourcePeriodMs).
    void showSourceState();

    // 1 once a processing thread has left its loop; 0 after every start of the processing side.
    std::atomic<int> isExit{0};

private:
    // The tables afresh: what waits for their next refresh is dropped and their layout rebuilt.
    void resetTables();
    // A sensor kept selected across a restart that is not heard again gives way to the first heard.
    void settleKeptSelection();
    // A start-up step failed: the run loop will not run, so its last steps are taken here.
    bool abandonStartUp();
    // The run loop's last steps: the log is closed, then the crash reporter removed. Once.
    void closeLogAndCrashReporter();
    // The running acquisition's counters at every stage; zeros for what is not built.
    TrafficCounters trafficCounters() const;

    CanAcquisition m_acquisition;
    std::mutex* m_pLogLock = nullptr;
    std::unique_ptr<CMainFrame> m_pMainWnd;
    std::atomic<CMainFrame*> m_publishedFrame{nullptr};
    std::atomic<CTargetList*> m_pTargetList{nullptr}; // self-owning dialog, registered while open
    std::atomic<CSumList*> m_pSumList{nullptr};       // self-owning dialog, registered while open
    SensorTable* m_pSensorTable = nullptr;
    bool m_logInstalled = false;
    bool m_crashReporterInstalled = false;
    TableRefresh m_tableRefresh;
    TrafficStatus m_traffic;
    QTimer m_trafficTimer;
    QTimer m_sourceTimer;
    std::string m_channelName; // of the last channel opened: still the source while lent out
    std::chrono::steady_clock::time_point m_lastTrafficSample;
    RecordingControl m_recording; // its recorder is given to every reader
    ReplaySession m_replay;
    bool m_selectionKept = false; // a restart kept the operator's sensor; not yet heard again
};
