#pragma once
// Replay in the Test Tool, a command target of the menu chain: File > "Open Recording…" switches the
// source to a replay of the chosen log, File > "Live" back to the first channel of the channel list,
// and the replay bar (and the radar view's Pause/Run, which is the replay's while one runs) steers
// the replay through the acquisition's player.
//
// A change of source ends a running recording first (one file, one source), reads the new log before
// anything is stopped (a file that is no log leaves the tool as it was, with the log library's reason
// in the box), then stops and rebuilds the CAN side for the new channel.
//
// A seek is no rebuild: the player is paused, the CAN side drained (whatever was read before the seek
// reaches the displays first), the decoder's frames, the health model and every window reset, and the
// player moved to the selected sensor's cycle start at or before the time asked; paused, it then steps
// to show that cycle. Only when the drain does not finish in time is the CAN side rebuilt instead.
//
// UI thread only.

#include <QPointer>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "canl2/replay.h"
#include "test_tool/app/acquisition_control.h"
#include "test_tool/app/cmd_ui.h"
#include "test_tool/app/display_reset.h"
#include "test_tool/app/replay_bar.h"

class CanAcquisition;
class CMainFrame;
class RecordingControl;

class ReplaySession : public CCmdTarget {
public:
    static constexpr int kBarPeriodMs = 100;
    static constexpr std::chrono::milliseconds kDrainLimit{500};

    ReplaySession(CanAcquisition& acquisition, AcquisitionControl& control, DisplayReset& displays,
                  RecordingControl& recording);
    ~ReplaySession() override;
    ReplaySession(const ReplaySession&) = delete;
    ReplaySession& operator=(const ReplaySession&) = delete;

    // The bar goes under the frame's plot, hidden until a replay runs; the frame's view takes the
    // replay's pause while one runs.
    void attachFrame(CMainFrame& frame);
    CReplayBar* bar() const { return m_bar.data(); }

    // File > "Open Recording…" and File > "Live".
    bool OnCmdMsg(unsigned id, CCmdUI* ui) override;

    // Asks for a log (the chooser; a file dialog by default) and opens it.
    void onOpenRecording();
    void setFileChooser(std::function<std::string()> chooser) { m_chooser = std::move(chooser); }
    // Switches the source to a replay of `path`; false (with box and log line, the source as it was)
    // when it cannot be read or opened.
    bool openRecording(const std::string& path);
    // Back to the first configured channel.
    void onLive();
    // A replay is the source (Live is then possible).
    bool replayChosen() const;

    // The replay's player; null when live.
    std::shared_ptr<canl2::ReplayPlayer> player() const;

    void playPause();
    void stepCycle();
    // The selected sensor's cycle before the one shown.
    void stepBack();
    void setLoop(bool loop);
    // The cycle of the selected sensor a seek to logTime shows (as the bar counts them, from 1); 0 when none.
    int cycleAt(std::int64_t logTime) const;
    void setSpeed(double speed);
    void seek(std::int64_t logTime);
    // The cycle of the selected sensor on display: cycle starts delivered, less the one in progress.
    int displayedCycle() const;
    // Seeks that found the CAN side drained (no rebuild) and those that had to rebuild it.
    int drainedSeeks() const { return m_drainedSeeks; }
    int rebuiltSeeks() const { return m_rebuiltSeeks; }
    // Every seek rebuilds the CAN side, as seeks were made before they drained it: for comparing
    // the two in the seek benchmark.
    void setSeeksRebuild(bool rebuild) { m_seeksRebuild = rebuild; }

    // After every build of the CAN side: the bar shows, and the view's pause is the replay's, while
    // the source is a replay.
    void update();

private:
    bool switchSource(const std::string& path);
    void endRecordingForNewSource();
    bool restartCanSide();

    CanAcquisition& m_acquisition;
    AcquisitionControl& m_control;
    DisplayReset& m_displays;
    RecordingControl& m_recording;
    QPointer<CMainFrame> m_frame;
    QPointer<CReplayBar> m_bar; // owned by the frame
    QTimer m_timer;
    std::function<std::string()> m_chooser;
    std::string m_lastFolder; // where the file dialog opens
    int m_drainedSeeks = 0;
    int m_rebuiltSeeks = 0;
    bool m_seeksRebuild = false;
};
