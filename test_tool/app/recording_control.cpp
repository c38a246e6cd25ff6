/*
 * Runs at most one recording at a time for the File menu. OnCmdMsg either sets the enabled state
 * of the Start, Stop and Show Recordings Folder items or runs them. start() asks the path maker
 * for an unused file name and hands it, with the channel's name, to the shared FrameRecorder, then
 * starts a timer that calls poll() every kPanePeriodMs. poll() reads the recorder's counters to
 * refresh the status-bar pane, to warn once about drops, and to end a recording whose write
 * failed. stop() halts the timer and the recorder, logs the totals and tells the frame where the
 * file went.
 */
#include "test_tool/app/recording_control.h"

#include <QDesktopServices>
#include <QLabel>
#include <QUrl>

#include <ctime>
#include <sys/stat.h>

#include "platform/message_box.h"
#include "test_tool/app/command_ids.h"
#include "test_tool/app/main_frame.h"
#include "test_tool/support/log_folder.h"
#include "test_tool/can/can_acquisition.h"
#include "test_tool/support/log.h"

namespace {

constexpr const char* kCaption = "Error message";

// lstat rather than stat, so a dangling symbolic link at a candidate name also counts as taken.
// Any other failure, such as a missing folder, reads as free.
bool exists(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

} // namespace

std::string recordingsFolder()
{
    return logFolder().path;
}

std::string newRecordingPath()
{
    const std::string folder = recordingsFolder();
    if (folder.empty())
        return {};
    // The name is precise only to the second, so two recordings started within one second share a
    // stem; the loop below tells them apart.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    // The stamp needs 15 characters (8 date digits, a dash, 6 time digits), well inside 32.
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::string stem = folder + "/recording-" + stamp;
    std::string path = stem + ".log";
    // The first candidate has no number, so numbering starts at 2. If STEM.log and STEM-2.log both
    // exist, the loop tries -2, then -3, and returns STEM-3.log.
    for (int n = 2; exists(path); ++n)
        path = stem + "-" + std::to_string(n) + ".log";
    return path;
}

// The timer is only set up here. start() starts it and stop() stops it, so poll() runs on its own
// only during a recording.
RecordingControl::RecordingControl(const CanAcquisition& acquisition)
    : m_acquisition(acquisition), m_recorder(std::make_shared<FrameRecorder>()), m_pathMaker(newRecordingPath)
{
    m_timer.setInterval(kPanePeriodMs);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { poll(); });
}

// A recording still running when the control is destroyed is ended through stop(), which logs its
// totals.
RecordingControl::~RecordingControl()
{
    stop();
}

void RecordingControl::attachPane(CMainFrame& frame)
{
    m_frame = &frame;
    m_pane = new QLabel;
    m_pane->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    // An explicit minimum width overrides the label's text-based minimum, so a long count cannot
    // force the status bar wider.
    m_pane->setMinimumWidth(1);
    frame.addStatusPane(*m_pane);
    m_pane->hide();
}

// With a CCmdUI the call only sets the item's enabled state; with null it runs the command. It
// returns true for the three identifiers it handles, so the chain stops here, and false for any
// other.
bool RecordingControl::OnCmdMsg(unsigned id, CCmdUI* ui)
{
    if (id == ID_FILE_SHOW_RECORDINGS) {
        if (ui != nullptr)
            ui->Enable(!recordingsFolder().empty());
        else
            QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(recordingsFolder())));
        return true;
    }
    if (id != ID_FILE_START_RECORDING && id != ID_FILE_STOP_RECORDING)
        return false;
    const bool starting = id == ID_FILE_START_RECORDING;
    // Start is enabled only while nothing records and the CAN side is built, Stop only while
    // recording; so at most one of them is enabled.
    if (ui != nullptr)
        ui->Enable(starting ? !recording() && m_acquisition.built() : recording());
    else if (starting)
        start();
    else
        stop();
    return true;
}

void RecordingControl::start()
{
    if (recording())
        return;
    const std::string channel = m_acquisition.channelName();
    // An empty channel name still gives every line an interface name, "can".
    const std::string interface = channel.empty() ? "can" : channel;
    const std::string path = m_pathMaker();
    std::string why;
    // An empty path means there is no folder. The recorder is then never asked, and the log
    // folder's own problem text becomes the reason.
    if (path.empty())
        why = "no folder to record to: " + logFolder().problem;
    if (path.empty() || !m_recorder->start(path, interface, why)) {
        WriteLog("[Error] Cannot start recording: " + why);
        platform::showMessageBox(kCaption, "Cannot start recording: " + why);
        return;
    }
    // The drop count restarts with each recording, so the first drop of this one is warned about
    // again.
    m_droppedLogged = 0;
    WriteLog("[Success] Recording to " + path + ".");
    m_timer.start();
    // Polling at once shows the pane right away, not after the first tick.
    poll();
}

void RecordingControl::stop(const std::string& reason)
{
    // Does nothing when idle, so the destructor, poll()'s failure path and a source change may all
    // call it.
    if (!recording())
        return;
    m_timer.stop();
    m_recorder->stop();
    const RecorderCounters counters = m_recorder->counters();
    const std::string what = std::to_string(counters.written) + " frames in " + path() + ", " +
                             std::to_string(counters.dropped) + " dropped.";
    // An empty reason is the operator's own Stop. Any other reason is named in both the log line
    // and the notice.
    if (reason.empty()) {
        WriteLog("Recording stopped: " + what);
        if (m_frame)
            m_frame->showNotice(QString::fromStdString("Recording saved: " + path()));
    } else {
        WriteLog("Recording ended (" + reason + "): " + what);
        if (m_frame)
            m_frame->showNotice(QString::fromStdString("Recording ended (" + reason + "): " + path()));
    }
    if (m_pane)
        m_pane->hide();
}

QString RecordingControl::paneText() const
{
    const RecorderCounters counters = m_recorder->counters();
    QString text = QString("Recording: %1 frames").arg(counters.written);
    // For example, 1200 written and 3 dropped give "Recording: 1200 frames  Dropped: 3"; without
    // drops the second part is left out.
    if (counters.dropped != 0)
        text += QString("  Dropped: %1").arg(counters.dropped);
    return text;
}

void RecordingControl::poll()
{
    if (!recording())
        return;
    const RecorderCounters counters = m_recorder->counters();
    if (counters.failed) {
        // The disk refused: this recording is over; acquisition goes on.
        const std::string why = m_recorder->failure();
        stop();
        WriteLog("[Error] Recording stopped: " + why);
        platform::showMessageBox(kCaption, "Recording stopped: " + why);
        return;
    }
    // Only the first rise in a recording is logged; later rises just advance m_droppedLogged. A
    // queue that stays full gives one warning per recording, not one per tick.
    if (counters.dropped > m_droppedLogged) {
        if (m_droppedLogged == 0)
            WriteLog("[Warning] Recording queue full: frames dropped.");
        m_droppedLogged = counters.dropped;
    }
    if (m_pane) {
        const QString text = paneText();
        // The text is set only when it changed.
        if (m_pane->text() != text)
            m_pane->setText(text);
        m_pane->show();
    }
}
