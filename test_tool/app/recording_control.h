#pragma once
// File > "Start Recording" / "Stop Recording", a command target of the menu chain: the recorder the CAN
// reader offers its results to, the recording's file name, its status-bar pane ("Recording: N frames"),
// and what the operator and the log are told (start, drops, a failed write, the end). A recording
// belongs to one source: a change of source ends it (stop with a reason).
//
// UI thread only. The recorder outlives every reader: the acquisition gives it to each new reader.

#include <QPointer>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "test_tool/app/cmd_ui.h"
#include "test_tool/can/frame_recorder.h"

class CanAcquisition;
class CMainFrame;
class QLabel;

class RecordingControl : public CCmdTarget {
public:
    static constexpr int kPanePeriodMs = 250;

    // Records what `acquisition` reads, named after its channel.
    explicit RecordingControl(const CanAcquisition& acquisition);
    ~RecordingControl() override;
    RecordingControl(const RecordingControl&) = delete;
    RecordingControl& operator=(const RecordingControl&) = delete;

    // The pane goes into the frame's status bar (after the traffic pane), shown only while recording;
    // where a recording went is told there too.
    void attachPane(CMainFrame& frame);
    const std::shared_ptr<FrameRecorder>& recorder() const { return m_recorder; }

    // File > "Start Recording" (while the CAN side is built and nothing is recorded), "Stop Recording"
    // and "Show Recordings Folder" (the folder in the desktop's file manager).
    bool OnCmdMsg(unsigned id, CCmdUI* ui) override;

    // Starts recording to recording-YYYYMMDD-HHMMSS.log in the log's folder (./log, or the user's state
    // folder without one) with the channel's name in every line; a failure is logged and shown.
    void start();
    // Stops and logs what was written; the status bar names the file. With a reason (e.g. "the source
    // changed"), the log line and the status bar say why it ended.
    void stop(const std::string& reason = {});
    bool recording() const { return m_recorder->recording(); }
    const std::string& path() const { return m_recorder->path(); }
    // The pane, drops and a failed write, now (the pane's timer does it every kPanePeriodMs).
    void poll();
    QString paneText() const;
    // Where the next recording goes; newRecordingPath() unless a test says otherwise.
    void setPathMaker(std::function<std::string()> pathMaker) { m_pathMaker = std::move(pathMaker); }

private:
    const CanAcquisition& m_acquisition;
    std::shared_ptr<FrameRecorder> m_recorder;
    CMainFrame* m_frame = nullptr; // outlives this object's use of it (the application's)
    QPointer<QLabel> m_pane; // owned by the status bar
    QTimer m_timer;
    std::uint64_t m_droppedLogged = 0;
    std::function<std::string()> m_pathMaker;
};

// "FOLDER/recording-YYYYMMDD-HHMMSS.log" of the local time now, FOLDER the log's folder (see
// test_tool/support/log_folder.h); "-2", "-3" … before ".log" when taken. Empty when there is no folder.
std::string newRecordingPath();
// The folder recordings go to; empty when there is none.
std::string recordingsFolder();
