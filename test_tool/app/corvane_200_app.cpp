#include "test_tool/app/corvane_200_app.h"

#include <QApplication>

#include <chrono>
#include <thread>
#include <utility>

#include "test_tool/app/about_dlg.h"
#include "test_tool/app/app_displays.h"
#include "test_tool/app/array_commands.h"
#include "test_tool/app/command_ids.h"
#include "test_tool/support/crash_reporting.h"
#include "test_tool/support/log.h"
#include "test_tool/app/main_frame.h"
#include "test_tool/app/source_status.h"
#include "test_tool/views/child_view.h"
#include "test_tool/views/window_placement.h"
#include "radar/target_store.h"
#include "test_tool/views/sum_list.h"
#include "test_tool/views/target_list.h"

namespace {

std::atomic<Ccorvane_200App*> g_theApp{nullptr};


// The lowest sensor heard becomes the selection (none when none was heard), currentId following it.
void selectFirstPresentSensor()
{
    selectSensor(SensorTable::instance().FirstPresentSensor());
}

} // namespace

Ccorvane_200App::Ccorvane_200App()
    : m_acquisition([this](const std::atomic<bool>& runFlag) { return std::make_unique<AppDisplays>(*this, runFlag); },
                    isExit, [](const char* line) { WriteLog(line); })
    , m_tableRefresh([this] { return summaryTable(); }, [this] { return detectionTable(); })
    , m_recording(m_acquisition)
    , m_replay(m_acquisition, *this, *this, m_recording)
    , m_sidChange(m_acquisition, {[this] { return static_cast<QWidget*>(m_pMainWnd.get()); }, recordingsFolder,
                                  [this] { return static_cast<QWidget*>(summaryTable()); }})
{
    m_acquisition.setRecorder(m_recording.recorder());
    g_theApp.store(this);
    m_trafficTimer.setInterval(kTrafficPeriodMs);
    QObject::connect(&m_trafficTimer, &QTimer::timeout, [this] { sampleTraffic(); });
    m_sourceTimer.setInterval(kSourcePeriodMs);
    QObject::connect(&m_sourceTimer, &QTimer::timeout, [this] { showSourceState(); });
}

Ccorvane_200App::~Ccorvane_200App()
{
    // Whatever is still built goes in the order the close would take.
    m_recording.stop();
    stopAcquisition();
    closeTables();
    // Closed tables delete themselves later; the loop that would have done it may be over.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m_pMainWnd.reset();
    closeLogAndCrashReporter();
    Ccorvane_200App* self = this;
    g_theApp.compare_exchange_strong(self, nullptr);
}

Ccorvane_200App* Ccorvane_200App::instance()
{
    return g_theApp.load();
}

bool Ccorvane_200App::InitInstance()
{
    // Qt's application object is made already, and nothing is kept in any settings store, so the
    // framework's base initialisation has nothing left to do here.
    m_pLogLock = &GetLogLock(); // kept for the run loop's two lines
    // Log and crash reporter; the program goes on without the reporter if need be.
    m_crashReporterInstalled = Install() == 0;
    m_logInstalled = true;
    WriteLog("Start to load frame.");

    m_pMainWnd = std::make_unique<CMainFrame>(*this, *this, m_acquisition.stats());
    if (!m_pMainWnd->LoadFrame())
        return abandonStartUp();
    m_recording.attachPane(*m_pMainWnd);
    m_replay.attachFrame(*m_pMainWnd);
    m_pMainWnd->show();
    WriteLog("[Success] Load frame successfully.");
    m_lastTrafficSample = std::chrono::steady_clock::now();
    m_trafficTimer.start();

    if (m_acquisition.startReader() == -1)
        return abandonStartUp();
    WriteLog("[Success] Create m_pCan object.");
    // Before the processing thread can deliver its first batch.
    m_publishedFrame.store(m_pMainWnd.get());
    if (m_acquisition.startProcessing() == -1)
        return abandonStartUp();
    WriteLog("[Success] Create m_pData object.");
    isExit.store(0);

    // Normally no sensor has been heard this early.
    m_pSensorTable = &SensorTable::instance();
    selectFirstPresentSensor();
    m_pMainWnd->update();
    if (detectionTable() == nullptr)
        OnViewTargetList();
    if (summaryTable() == nullptr)
        OnViewSumTable();
    m_replay.update();
    showSourceState();
    m_sourceTimer.start();
    WriteLog("[Success] Initial App Successfully.");
    return true;
}

bool Ccorvane_200App::abandonStartUp()
{
    // The log ends with the step that failed: what is released below is not part of the story.
    closeLogAndCrashReporter();
    stopAcquisition();
    m_publishedFrame.store(nullptr);
    m_pMainWnd.reset();
    return false;
}

int Ccorvane_200App::Run()
{
    WriteLog("Started to Run ...");
    const int exitCode = QApplication::exec();
    m_recording.stop();
    m_trafficTimer.stop();
    if (m_acquisition.built())
        sampleTraffic();
    WriteLog(m_traffic.summaryLine());
    WriteLog("Closing Application.");
    closeLogAndCrashReporter();
    return exitCode;
}

void Ccorvane_200App::closeLogAndCrashReporter()
{
    if (!std::exchange(m_logInstalled, false))
        return;
    CloseLog();
    if (std::exchange(m_crashReporterInstalled, false))
        Uninstall();
}

void Ccorvane_200App::OnViewTargetList()
{
    if (CTargetList* open = detectionTable()) {
        open->raise();
        open->activateWindow();
        return;
    }
    auto* table = new CTargetList; // owns itself: deleted once its window is closed
    table->setCloseHook([this] { m_pTargetList.store(nullptr); });
    m_pTargetList.store(table);
    if (m_pMainWnd)
        placeBeside(*table, *m_pMainWnd);
    table->show();
    WriteLog("[Success] Create TargetList Successfully.");
}

void Ccorvane_200App::OnViewSumTable()
{
    if (CSumList* open = summaryTable()) {
        open->raise();
        open->activateWindow();
        return;
    }
    auto* table = new CSumList; // owns itself: deleted once its window is closed
    table->setCloseHook([this] { m_pSumList.store(nullptr); });
    m_pSumList.store(table);
    if (m_pMainWnd)
        placeBeside(*table, *m_pMainWnd);
    table->show();
    WriteLog("[Success] Create Sumtable Successfully.");
}

void Ccorvane_200App::closeTables()
{
    // Each close clears its own registration through the close hook.
    if (CTargetList* table = detectionTable())
        table->close();
    if (CSumList* table = summaryTable())
        table->close();
}

void Ccorvane_200App::stopAcquisition()
{
    // The reader's stop disconnects the pipe, which frees the processing thread from its read; only
    // then can the processing object's bounded stop see it leave.
    if (m_acquisition.built())
        m_traffic.acquisitionEnded(trafficCounters());
    m_acquisition.stop();
}

void Ccorvane_200App::prepareLaunch()
{
    if (m_pMainWnd && m_pMainWnd->isWatchingLaunchedTool())
        return;
    stopAcquisition();
    for (int sleeps = 0; sleeps < kLaunchSleeps; ++sleeps) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kLaunchSleepMs));
        if (isExit.load() != 0)
            break;
    }
    WriteLog("Launch ID Programmer.");
    if (m_pMainWnd)
        m_pMainWnd->Launch();
    if (m_pMainWnd && m_pMainWnd->isWatchingLaunchedTool()) {
        // The health window, the plot and the status bar say why nothing is heard.
        m_acquisition.stats().health().setChannelLent(true);
        if (m_pMainWnd->view() != nullptr)
            m_pMainWnd->view()->setNotice(kChannelLentText);
    }
    showSourceState();
}

int Ccorvane_200App::restartAcquisition()
{
    // Whatever had the channel has given it back.
    m_acquisition.stats().health().setChannelLent(false);
    if (m_pMainWnd && m_pMainWnd->view() != nullptr)
        m_pMainWnd->view()->setNotice({});
    m_publishedFrame.store(m_pMainWnd.get());
    if (m_acquisition.start() == -1)
        return 0;
    isExit.store(0);
    m_replay.update();
    return 1;
}

void Ccorvane_200App::resetSelection()
{
    const int kept = g_selectedSensor.load();
    SensorTable::instance().ClearPresence();
    // The operator's choice outlives the restart: the decoder shows that sensor once it is heard again.
    if (kept != 0)
        selectSensor(kept);
    else
        selectFirstPresentSensor();
    m_selectionKept = kept != 0;
    resetDisplays();
}

void Ccorvane_200App::settleKeptSelection()
{
    if (!m_selectionKept)
        return;
    SensorTable& sensors = SensorTable::instance();
    if (sensors.isPresent(g_selectedSensor.load())) {
        m_selectionKept = false;
    } else if (const int first = sensors.FirstPresentSensor(); first != 0) {
        m_selectionKept = false;
        selectSensor(first);
    }
}

void Ccorvane_200App::resetTables()
{
    // Frames that wait for the next refresh belong to the tables as they were.
    m_tableRefresh.discardSummary();
    m_tableRefresh.discardDetection();
    if (CSumList* table = summaryTable())
        table->OnInitDialog();
    if (CTargetList* table = detectionTable())
        table->OnInitDialog();
}

void Ccorvane_200App::resetDisplays()
{
    resetTables();
    if (m_pMainWnd && m_pMainWnd->view())
        m_pMainWnd->view()->sourceReset(); // its history window follows
    if (m_pMainWnd && m_pMainWnd->arrayCommands())
        m_pMainWnd->arrayCommands()->sourceReset();
}

bool Ccorvane_200App::OnCmdMsg(unsigned id, CCmdUI* ui)
{
    if (m_recording.OnCmdMsg(id, ui) || m_replay.OnCmdMsg(id, ui) || m_sidChange.OnCmdMsg(id, ui))
        return true;
    if (const int sensor = sensorOfCommand(id)) {
        if (ui != nullptr)
            OnUpdateSelectSensor(sensor, *ui);
        else
            OnSelectSensor(sensor);
        return true;
    }
    if (id == ID_SENSOR_REFRESH) {
        if (ui != nullptr)
            OnUpdateRefresh(*ui);
        else
            OnRefresh();
        return true;
    }

    // Commands without a state handler of their own are enabled whenever they are offered.
    void (Ccorvane_200App::*handler)() = nullptr;
    switch (id) {
    case ID_APP_EXIT: handler = &Ccorvane_200App::OnAppExit; break;
    case ID_APP_ABOUT: handler = &Ccorvane_200App::OnAppAbout; break;
    case ID_VIEW_TARGETLIST: handler = &Ccorvane_200App::OnViewTargetList; break;
    case ID_VIEW_SUMTABLE: handler = &Ccorvane_200App::OnViewSumTable; break;
    case ID_TOOLS_CONFIGURATION:
        // One Configuration Tool at a time: the channel is lent until it ends.
        if (ui != nullptr) {
            ui->Enable(!m_pMainWnd || !m_pMainWnd->isWatchingLaunchedTool());
            return true;
        }
        handler = &Ccorvane_200App::prepareLaunch;
        break;
    default: return false;
    }
    if (ui != nullptr)
        ui->Enable(true);
    else
        (this->*handler)();
    return true;
}

void Ccorvane_200App::OnSelectSensor(int sensor)
{
    // The displays follow at the next record the decoder processes.
    selectSensor(sensor);
}

void Ccorvane_200App::OnUpdateSelectSensor(int sensor, CCmdUI& ui)
{
    ui.SetCheck(isSensorItemChecked(sensor));
    ui.Enable(isSensorItemEnabled(sensor));
}

void Ccorvane_200App::OnRefresh()
{
    SensorTable::instance().ClearPresence();
    selectFirstPresentSensor();
    if (m_pMainWnd)
        m_pMainWnd->sendTargetUpdateToDescendants(0); // repaint for the cleared selection; no new copy
    resetTables();
}

void Ccorvane_200App::OnUpdateRefresh(CCmdUI& ui)
{
    ui.Enable(true);
}

void Ccorvane_200App::OnAppAbout()
{
    CAboutDlg about(m_pMainWnd.get());
    about.exec();
}

void Ccorvane_200App::OnAppExit()
{
    if (m_pMainWnd)
        m_pMainWnd->close();
}

TrafficCounters Ccorvane_200App::trafficCounters() const
{
    const AcquisitionCounters now = m_acquisition.counters();
    TrafficCounters counters;
    counters.framesStored = now.reader.framesStored;
    counters.readerDropped = now.reader.framesDropped;
    counters.fifoDropped = now.fifoDropped;
    counters.busLost = now.busLost;
    return counters;
}

void Ccorvane_200App::sampleTraffic()
{
    const auto now = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(now - m_lastTrafficSample).count();
    m_lastTrafficSample = now;
    settleKeptSelection();
    if (m_traffic.sample(trafficCounters(), seconds))
        WriteLog(m_traffic.firstLossLine());
    if (m_pMainWnd)
        m_pMainWnd->setTrafficText(QString::fromStdString(m_traffic.paneText()),
                                   QString::fromStdString(m_traffic.lossDetails()));
}

void Ccorvane_200App::showSourceState()
{
    if (!m_pMainWnd)
        return;
    if (m_acquisition.built())
        m_channelName = m_acquisition.channelName();
    const CChildView* view = m_pMainWnd->view();
    const SourceStatus status = sourceStatusOf(m_acquisition, m_channelName, m_pMainWnd->isWatchingLaunchedTool(),
                                               view != nullptr && !view->isRunning());
    m_pMainWnd->setSource(status.source, status.state);
}
