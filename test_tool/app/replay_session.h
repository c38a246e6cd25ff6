#pragma once
// Replay in the Test Tool: File > "Open Recording…" switches the CAN side to a replay of the chosen
// log, File > "Live" back to the first channel of the channel list (both with the stop and restart of
// the CAN side used around the Configuration Tool), and the replay bar steers the replay while the
// channel open is one, whether chosen here or listed first in the channel file.
//
// A seek stops and restarts the CAN side around the player's seek, so nothing read before it is still
// on its way to the displays, and it lands on the selected sensor's cycle start at or before the time
// asked: the displays, emptied, then show whole cycles of the new position only. Paused, the seek
// shows that cycle at once (it steps over it).
//
// UI thread only.

#include <QPointer>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "canl2/replay.h"
#include "test_tool/app/replay_bar.h"

class CMainFrame;
class Ccorvane_200App;

class ReplaySession {
public:
    static constexpr int kBarPeriodMs = 100;

    explicit ReplaySession(Ccorvane_200App& app);
    ~ReplaySession();
    ReplaySession(const ReplaySession&) = delete;
    ReplaySession& operator=(const ReplaySession&) = delete;

    // The bar goes under the frame's plot, hidden until a replay runs.
    void attachBar(CMainFrame& frame);
    CReplayBar* bar() const { return m_bar.data(); }

    // File > "Open Recording…": asks for a log (the chooser; a file dialog by default) and opens it.
    void onOpenRecording();
    void setFileChooser(std::function<std::string()> chooser) { m_chooser = std::move(chooser); }
    // Switches the CAN side to a replay of `path`; false (with box and log line) when it cannot be read.
    bool openRecording(const std::string& path);
    // File > "Live": back to the first configured channel.
    void onLive();
    // The CAN side was switched here (Live is then possible).
    bool replayChosen() const { return !m_channel.empty(); }

    // The player of the channel open now; null when it is no replay.
    std::shared_ptr<canl2::ReplayPlayer> player() const;

    void playPause();
    void stepCycle();
    void setSpeed(double speed);
    void seek(std::int64_t logTime);
    // The cycle of the selected sensor on display: cycle starts delivered, less the one in progress.
    int displayedCycle() const;

    // After every build of the CAN side: the bar shows while the channel is a replay.
    void update();

private:
    void restartCanSide();
    void clearDisplays();

    Ccorvane_200App& m_app;
    QPointer<CReplayBar> m_bar; // owned by the frame
    QTimer m_timer;
    std::string m_channel; // the process's replay channel, while chosen here
    std::function<std::string()> m_chooser;
};
