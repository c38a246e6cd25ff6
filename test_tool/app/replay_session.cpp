/*
 * Switches the acquisition between live input and a log replay, and steers the replay's player for
 * the bar and the radar view. switchSource reads a new log first, ends any recording, then stops
 * and restarts the CAN side; if the restart fails, it falls back to the previous source. A seek
 * either drains or rebuilds the CAN side, resets the displays, and puts the player on the selected
 * sensor's cycle start. update() runs after each action and every kBarPeriodMs. It copies the
 * player's status into the bar and the view's pause state, and it hides the bar and stops its own
 * timer once there is no player.
 */
#include "test_tool/app/replay_session.h"

#include <QCoreApplication>
#include <QFileDialog>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <unistd.h>

#include "platform/message_box.h"
#include "protocol/identifiers.h"
#include "radar/target_store.h"
#include "test_tool/app/command_ids.h"
#include "test_tool/app/main_frame.h"
#include "test_tool/app/recording_control.h"
#include "test_tool/app/replay_bar.h"
#include "test_tool/can/can_acquisition.h"
#include "test_tool/support/log.h"
#include "test_tool/views/child_view.h"

namespace {

constexpr const char* kCaption = "Error message";

void refuse(const std::string& why)
{
    // Every refusal is both logged and shown, with the path or the reason appended to the same
    // opening words.
    WriteLog("[Error] Cannot open recording " + why);
    platform::showMessageBox(kCaption, "Cannot open recording " + why);
}

// The displays' synchronous sends run while the UI thread waits for a drain.
void runPendingUiWork()
{
    // User input is excluded, so a click or a key cannot start another command in the middle of a
    // drain.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

} // namespace

ReplaySession::ReplaySession(CanAcquisition& acquisition, AcquisitionControl& control, DisplayReset& displays,
                             RecordingControl& recording)
    : m_acquisition(acquisition), m_control(control), m_displays(displays), m_recording(recording)
{
    m_timer.setInterval(kBarPeriodMs);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { update(); });
    // The file dialog first opens in the recordings folder, or in the working directory when there
    // is none.
    m_lastFolder = recordingsFolder().empty() ? "." : recordingsFolder();
}

ReplaySession::~ReplaySession() = default;

void ReplaySession::attachFrame(CMainFrame& frame)
{
    m_frame = &frame;
    // The bar's actions only forward to this object's methods. The bar stays hidden until update()
    // finds a player.
    CReplayBar::Actions actions;
    actions.playPause = [this] { playPause(); };
    actions.stepBack = [this] { stepBack(); };
    actions.stepCycle = [this] { stepCycle(); };
    actions.setLoop = [this](bool loop) { setLoop(loop); };
    actions.cycleAt = [this](std::int64_t logTime) { return cycleAt(logTime); };
    actions.setSpeed = [this](double speed) { setSpeed(speed); };
    actions.seek = [this](std::int64_t logTime) { seek(logTime); };
    m_bar = new CReplayBar(&frame, std::move(actions));
    frame.addToolBar(Qt::BottomToolBarArea, m_bar);
    m_bar->addShortcutsTo(frame);
    m_bar->hide();
}

bool ReplaySession::OnCmdMsg(unsigned id, CCmdUI* ui)
{
    // Open Recording is always enabled; Live is enabled only while a replay is the source.
    if (id == ID_FILE_OPEN_RECORDING) {
        if (ui != nullptr)
            ui->Enable(true);
        else
            onOpenRecording();
        return true;
    }
    if (id == ID_FILE_LIVE) {
        if (ui != nullptr)
            ui->Enable(replayChosen());
        else
            onLive();
        return true;
    }
    return false;
}

void ReplaySession::onOpenRecording()
{
    std::string path;
    // A chooser set by a test replaces the dialog. An empty answer, as from Cancel, does nothing,
    // and the chosen file's folder becomes where the next dialog opens.
    if (m_chooser) {
        path = m_chooser();
    } else {
        path = QFileDialog::getOpenFileName(m_frame, "Open Recording", QString::fromStdString(m_lastFolder),
                                            "CAN logs (*.log *.asc);;All files (*)")
                   .toStdString();
    }
    if (path.empty())
        return;
    m_lastFolder = std::filesystem::path(path).parent_path().string();
    openRecording(path);
}

bool ReplaySession::replayChosen() const
{
    return m_acquisition.isReplay();
}

bool ReplaySession::openRecording(const std::string& path)
{
    std::error_code error;
    const std::string absolute = std::filesystem::absolute(path, error).string();
    // A path that cannot be made absolute takes the filesystem error's text; an unreadable one
    // takes errno's text. Only a readable absolute path reaches switchSource.
    if (error || ::access(absolute.c_str(), R_OK) != 0) {
        refuse(path + ": " + (error ? error.message() : std::strerror(errno)));
        return false;
    }
    return switchSource(absolute);
}

void ReplaySession::onLive()
{
    if (replayChosen())
        switchSource("");
}

bool ReplaySession::switchSource(const std::string& path)
{
    // The current replay path, empty when live, is kept as the fallback. An empty `path` here
    // means switching to live.
    const std::string previous = m_acquisition.replayPath();
    // The log is read before anything stops: a file that is no log changes nothing.
    std::string why;
    if (!path.empty() && !m_acquisition.useReplay(path, why)) {
        refuse(why);
        return false;
    }
    // The recording is ended before the stop, so one file never spans two sources.
    endRecordingForNewSource();
    m_control.stopAcquisition();
    if (path.empty())
        m_acquisition.useLive();
    WriteLog(path.empty() ? std::string("Live.") : "Replay of " + path + ".");
    if (restartCanSide()) {
        // Its player waited for the whole CAN side: the first frames are not lost to a pipe not yet open.
        if (auto replay = player())
            replay->play();
        update();
        return true;
    }
    // The new source did not open: back to the one before, as it was.
    WriteLog("[Error] The new source did not open; back to " + (previous.empty() ? std::string("live") : previous) + ".");
    // Fallback: the previous log is read again. If there was none, or it no longer reads, live is
    // used instead.
    m_control.stopAcquisition();
    std::string ignored;
    if (previous.empty() || !m_acquisition.useReplay(previous, ignored))
        m_acquisition.useLive();
    // If this restart fails too, restartCanSide has already shown its box and refreshed the bar,
    // and the method still returns false.
    if (restartCanSide()) {
        if (auto replay = player())
            replay->play();
    }
    update();
    return false;
}

void ReplaySession::endRecordingForNewSource()
{
    if (m_recording.recording())
        m_recording.stop("the source changed");
}

bool ReplaySession::restartCanSide()
{
    // A result of 0 counts as a failure. The sensor selection is reset only after a successful
    // build.
    if (m_control.restartAcquisition() == 0) {
        platform::showMessageBox(kCaption, "Restart Softing Can Failed!");
        update();
        return false;
    }
    m_control.resetSelection();
    update();
    return true;
}

std::shared_ptr<canl2::ReplayPlayer> ReplaySession::player() const
{
    // There is no player while the CAN side is not built, so every steering method below then does
    // nothing to the replay.
    return m_acquisition.built() ? m_acquisition.player() : nullptr;
}

void ReplaySession::playPause()
{
    if (auto replay = player()) {
        const canl2::ReplayStatus status = replay->status();
        // An ended replay goes through seek(0), so the displays are reset before it plays again.
        if (status.ended) {
            // From the beginning, with nothing of the end still shown.
            seek(0);
            replay->play();
        } else if (status.playing) {
            replay->pause();
        } else {
            replay->play();
        }
    }
    update();
}

void ReplaySession::stepCycle()
{
    const int sensor = g_selectedSensor.load();
    // Steps until the next frame with the sensor's cycle-start identifier. Without a valid
    // selected sensor, it only refreshes the bar.
    if (auto replay = player(); replay && isValidSensor(sensor))
        replay->stepUntil(cycleStartId(sensor));
    update();
}

void ReplaySession::stepBack()
{
    const auto replay = player();
    const int sensor = g_selectedSensor.load();
    const int shown = displayedCycle();
    // Cycle 0, or no player, or no valid sensor means there is nothing before the shown cycle to
    // step back to.
    if (!replay || !isValidSensor(sensor) || shown == 0)
        return;
    // The start of the cycle before the one shown (cycles count from 1, starts from 0): the earliest
    // log time whose last cycle start at or before it is that one.
    const std::uint32_t id = cycleStartId(sensor);
    // Worked example: a shown cycle of 5 gives wanted 3, so the search finds the earliest time
    // with at least 4 starts, as startsBefore counts them; that is the time of the 4th start. A
    // shown cycle of 1 searches for the first start.
    const std::size_t wanted = shown >= 2 ? static_cast<std::size_t>(shown - 2) : 0;
    const auto startsBefore = [&](std::int64_t logTime) -> std::size_t {
        const auto start = replay->lastOfIdAtOrBefore(id, logTime);
        return start ? replay->countOfId(id, *start) + 1 : 0; // starts up to and with logTime
    };
    std::int64_t low = 0;
    std::int64_t high = replay->status().position;
    // This lower-bound search relies on startsBefore growing with time. If no earlier time meets
    // the count, low climbs to the current position.
    while (low < high) {
        const std::int64_t middle = low + (high - low) / 2;
        if (startsBefore(middle) >= wanted + 1)
            high = middle;
        else
            low = middle + 1;
    }
    seek(low);
}

void ReplaySession::setLoop(bool loop)
{
    if (auto replay = player()) {
        // The ended flag is read before the loop setting changes it.
        const bool ended = replay->status().ended;
        replay->setLoop(loop);
        // Switched on at the end: the log plays again from its beginning, as Play does there.
        if (loop && ended) {
            seek(0);
            replay->play();
        }
    }
    update();
}

int ReplaySession::cycleAt(std::int64_t logTime) const
{
    const auto replay = player();
    const int sensor = g_selectedSensor.load();
    if (!replay || !isValidSensor(sensor))
        return 0;
    const auto start = replay->lastOfIdAtOrBefore(cycleStartId(sensor), logTime);
    // This counts the same way as stepBack's startsBefore, so a time before the first cycle start
    // gives 0.
    return start ? static_cast<int>(replay->countOfId(cycleStartId(sensor), *start)) + 1 : 0;
}

void ReplaySession::setSpeed(double speed)
{
    if (auto replay = player())
        replay->setSpeed(speed);
    update();
}

void ReplaySession::seek(std::int64_t logTime)
{
    auto replay = player();
    if (!replay)
        return;
    // The playing state is read first; the player is set playing again afterwards only if it was
    // playing before.
    const bool wasPlaying = replay->status().playing;
    // Whatever was read before the seek reaches the displays before they are reset.
    if (!m_seeksRebuild && m_acquisition.drain(kDrainLimit, runPendingUiWork)) {
        ++m_drainedSeeks;
        m_acquisition.resetDecoding();
    } else {
        ++m_rebuiltSeeks;
        m_control.stopAcquisition(); // drops what is still on its way, and empties the frames
        m_acquisition.resetDecoding();
        if (m_control.restartAcquisition() == 0) {
            platform::showMessageBox(kCaption, "Restart Softing Can Failed!");
            update();
            return;
        }
    }
    // The displays are reset only after the old frames were drained or dropped, and before the
    // player moves.
    m_displays.resetDisplays();
    const int sensor = g_selectedSensor.load();
    // Without a valid sensor, or with no cycle start at or before logTime, the player goes to
    // logTime itself and no step follows.
    const auto cycleStart =
        isValidSensor(sensor) ? replay->lastOfIdAtOrBefore(cycleStartId(sensor), logTime) : std::nullopt;
    if (cycleStart)
        replay->seekToFrame(*cycleStart);
    else
        replay->seek(logTime);
    if (wasPlaying)
        replay->play();
    else if (cycleStart)
        replay->stepUntil(cycleStartId(sensor), 2); // its cycle start, and the next, which shows it
    update();
}

int ReplaySession::displayedCycle() const
{
    const auto replay = player();
    const int sensor = g_selectedSensor.load();
    if (!replay || !isValidSensor(sensor))
        return 0;
    // For example, 6 cycle starts delivered give cycle 5; 0 or 1 give 0.
    const std::size_t started = replay->countOfId(cycleStartId(sensor), replay->status().frameIndex);
    return started > 0 ? static_cast<int>(started - 1) : 0;
}

void ReplaySession::update()
{
    CChildView* view = m_frame ? m_frame->view() : nullptr;
    const auto replay = player();
    if (!replay) {
        m_timer.stop();
        if (m_bar)
            m_bar->hide();
        // The pause handler is cleared when live and installed once per replay, so the view's
        // Pause/Run then calls playPause.
        if (view != nullptr && view->hasPauseHandler())
            view->setPauseHandler({});
        return;
    }
    const canl2::ReplayStatus status = replay->status();
    if (view != nullptr) {
        if (!view->hasPauseHandler())
            view->setPauseHandler([this] { playPause(); });
        view->showPaused(!status.playing);
    }
    if (m_bar) {
        ReplayBarState state;
        // This is false once the replay ended, even while the player still reports playing.
        state.playing = status.playing && !status.ended;
        state.loop = status.loop;
        state.speed = status.speed;
        state.position = status.position;
        state.duration = status.duration;
        state.cycle = displayedCycle();
        state.canStep = isValidSensor(g_selectedSensor.load());
        m_bar->showState(state);
        m_bar->show();
    }
    // The timer keeps calling update() while a player exists; the first call without one stops it.
    if (!m_timer.isActive())
        m_timer.start();
}
