#include "test_tool/app/replay_session.h"

#include <QFileDialog>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <unistd.h>

#include "platform/message_box.h"
#include "protocol/identifiers.h"
#include "test_tool/app/corvane_200_app.h"
#include "test_tool/app/main_frame.h"
#include "test_tool/app/replay_bar.h"
#include "test_tool/can/softing_can.h"
#include "test_tool/radar/target_store.h"
#include "test_tool/support/log.h"
#include "test_tool/views/child_view.h"
#include "test_tool/views/sum_list.h"
#include "test_tool/views/target_list.h"

namespace {

constexpr const char* kCaption = "Error message";

} // namespace

ReplaySession::ReplaySession(Ccorvane_200App& app) : m_app(app)
{
    m_timer.setInterval(kBarPeriodMs);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { update(); });
}

ReplaySession::~ReplaySession()
{
    if (!m_channel.empty()) {
        canl2::setProcessReplayChannel("");
        canl2::forgetReplay(m_channel);
    }
}

void ReplaySession::attachBar(CMainFrame& frame)
{
    CReplayBar::Actions actions;
    actions.playPause = [this] { playPause(); };
    actions.stepCycle = [this] { stepCycle(); };
    actions.setSpeed = [this](double speed) { setSpeed(speed); };
    actions.seek = [this](std::int64_t logTime) { seek(logTime); };
    m_bar = new CReplayBar(&frame, std::move(actions));
    frame.addToolBar(Qt::BottomToolBarArea, m_bar);
    m_bar->hide();
}

void ReplaySession::onOpenRecording()
{
    std::string path;
    if (m_chooser) {
        path = m_chooser();
    } else {
        path = QFileDialog::getOpenFileName(m_app.mainFrame(), "Open Recording", "log",
                                            "CAN logs (*.log *.asc *.txt);;All files (*)")
                   .toStdString();
    }
    if (!path.empty())
        openRecording(path);
}

bool ReplaySession::openRecording(const std::string& path)
{
    std::error_code error;
    const std::string absolute = std::filesystem::absolute(path, error).string();
    if (error || ::access(absolute.c_str(), R_OK) != 0) {
        const std::string why = path + ": " + (error ? error.message() : std::strerror(errno));
        WriteLog("[Error] Cannot open recording " + why);
        platform::showMessageBox(kCaption, "Cannot open recording " + why);
        return false;
    }
    m_app.stopAcquisition();
    if (!m_channel.empty())
        canl2::forgetReplay(m_channel);
    m_channel = canl2::setProcessReplayChannel(absolute);
    canl2::forgetReplay(m_channel); // read afresh, from its start
    WriteLog("Replay of " + absolute + ".");
    restartCanSide();
    // Its player waited for the whole CAN side: the first frames are not lost to a pipe not yet open.
    if (auto replay = player())
        replay->play();
    update();
    return true;
}

void ReplaySession::onLive()
{
    if (m_channel.empty())
        return;
    m_app.stopAcquisition();
    canl2::setProcessReplayChannel("");
    canl2::forgetReplay(m_channel);
    m_channel.clear();
    WriteLog("Live.");
    restartCanSide();
}

void ReplaySession::restartCanSide()
{
    if (m_app.restartAcquisition() == 0)
        platform::showMessageBox(kCaption, "Restart Softing Can Failed!");
    else
        m_app.resetSelection();
    update();
}

std::shared_ptr<canl2::ReplayPlayer> ReplaySession::player() const
{
    const CSoftingCan* can = m_app.can();
    if (can == nullptr || can->channelName()[0] == '\0')
        return nullptr;
    return canl2::findReplay(can->channelName());
}

void ReplaySession::playPause()
{
    if (auto replay = player()) {
        if (replay->status().playing)
            replay->pause();
        else
            replay->play();
    }
    update();
}

void ReplaySession::stepCycle()
{
    const int sensor = g_selectedSensor.load();
    if (auto replay = player(); replay && isValidSensor(sensor))
        replay->stepUntil(cycleStartId(sensor));
    update();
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
    const bool wasPlaying = replay->status().playing;
    replay->pause();
    const int sensor = g_selectedSensor.load();
    const auto cycleStart =
        isValidSensor(sensor) ? replay->lastOfIdAtOrBefore(cycleStartId(sensor), logTime) : std::nullopt;
    // Whatever was read before the seek is dropped with the reader and the processing object.
    m_app.stopAcquisition();
    if (cycleStart)
        replay->seekToFrame(*cycleStart);
    else
        replay->seek(logTime);
    if (m_app.restartAcquisition() == 0) {
        platform::showMessageBox(kCaption, "Restart Softing Can Failed!");
        update();
        return;
    }
    clearDisplays();
    if (wasPlaying)
        replay->play();
    else if (cycleStart)
        replay->stepUntil(cycleStartId(sensor), 2); // its cycle start, and the next, which shows it
    update();
}

void ReplaySession::clearDisplays()
{
    // The processing object's start emptied the frames; the windows' copies follow.
    if (CMainFrame* frame = m_app.mainFrame()) {
        for (int sensor = 1; sensor <= kSensorCount; ++sensor)
            frame->sendTargetUpdateToDescendants(sensor);
    }
    m_app.tableRefresh().discardSummary();
    m_app.tableRefresh().discardDetection();
    if (CSumList* table = m_app.summaryTable())
        table->OnInitDialog();
    if (CTargetList* table = m_app.detectionTable())
        table->OnInitDialog();
}

int ReplaySession::displayedCycle() const
{
    const auto replay = player();
    const int sensor = g_selectedSensor.load();
    if (!replay || !isValidSensor(sensor))
        return 0;
    const std::size_t started = replay->countOfId(cycleStartId(sensor), replay->status().frameIndex);
    return started > 0 ? static_cast<int>(started - 1) : 0;
}

void ReplaySession::update()
{
    if (!m_bar)
        return;
    const auto replay = player();
    if (!replay) {
        m_timer.stop();
        m_bar->hide();
        return;
    }
    const canl2::ReplayStatus status = replay->status();
    ReplayBarState state;
    state.playing = status.playing;
    state.speed = status.speed;
    state.position = status.position;
    state.duration = status.duration;
    state.cycle = displayedCycle();
    state.canStep = isValidSensor(g_selectedSensor.load());
    m_bar->showState(state);
    m_bar->show();
    if (!m_timer.isActive())
        m_timer.start();
}
