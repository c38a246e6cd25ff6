#pragma once
// File > "Start Recording" / "Stop Recording": the recorder the CAN reader offers its results to,
// the recording's file name, its status-bar pane ("Recording: N frames"), and what the operator and
// the log are told (start, drops, a failed write, the end).
//
// UI thread only. The recorder outlives every reader: each new reader is given it before it starts.

#include <QPointer>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "test_tool/can/frame_recorder.h"

class QLabel;
class QStatusBar;

class RecordingControl {
public:
    static constexpr int kPanePeriodMs = 250;
    static constexpr const char* kFolder = "log"; // beside the Test Tool's own log

    RecordingControl();
    ~RecordingControl();
    RecordingControl(const RecordingControl&) = delete;
    RecordingControl& operator=(const RecordingControl&) = delete;

    // The pane goes into this status bar (left of the traffic pane), shown only while recording.
    void attachPane(QStatusBar& statusBar);
    const std::shared_ptr<FrameRecorder>& recorder() const { return m_recorder; }

    // Starts recording to log/recording-YYYYMMDD-HHMMSS.log with `interface` in every line; a failure
    // is logged and shown.
    void start(const std::string& interface);
    // Stops and logs what was written.
    void stop();
    bool recording() const { return m_recorder->recording(); }
    const std::string& path() const { return m_recorder->path(); }
    // The pane, drops and a failed write, now (the pane's timer does it every kPanePeriodMs).
    void poll();
    QString paneText() const;
    // Where the next recording goes; newRecordingPath() unless a test says otherwise.
    void setPathMaker(std::function<std::string()> pathMaker) { m_pathMaker = std::move(pathMaker); }

private:
    std::shared_ptr<FrameRecorder> m_recorder;
    QPointer<QLabel> m_pane; // owned by the status bar
    QTimer m_timer;
    std::uint64_t m_droppedLogged = 0;
    std::function<std::string()> m_pathMaker;
};

// "log/recording-YYYYMMDD-HHMMSS.log" of the local time now; "-2", "-3" … before ".log" when taken.
std::string newRecordingPath();
