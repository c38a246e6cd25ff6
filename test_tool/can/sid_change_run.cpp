/*
 * Carries out one SidChange on the acquisition's channel. start() arms the frame watch, sends the
 * boot-code command once and reports the outcome to the change. poll() feeds the watched frames
 * and the clock, logging once when the reset wait begins. endIfFinished() stops the watch and logs
 * the result exactly once; m_ended guards it, and cancel() and the destructor go through the same
 * path.
 */
#include "test_tool/can/sid_change_run.h"

#include <cstdio>

#include "test_tool/can/can_acquisition.h"
#include "test_tool/support/log.h"

namespace {

// Two hex digits per byte, space separated, e.g. "05 00 FF".
std::string bytesText(const std::array<std::uint8_t, 8>& data)
{
    std::string text;
    char byte[4];
    for (const std::uint8_t value : data) {
        std::snprintf(byte, sizeof byte, "%02X", value);
        text += (text.empty() ? "" : " ") + std::string(byte);
    }
    return text;
}

} // namespace

SidChangeRun::SidChangeRun(CanAcquisition& acquisition, SidChangePlan plan)
    : m_acquisition(acquisition)
    , m_change(std::move(plan))
{
}

SidChangeRun::~SidChangeRun()
{
    cancel();
}

bool SidChangeRun::start()
{
    // A second start returns false without sending.
    if (m_change.step() != SidChange::Step::Ready)
        return false; // one command per run
    // Watching before sending: the answer may come before the send returns.
    m_acquisition.frameWatch().watch(SidChange::watchedIds());
    const BootCodeCommand command = m_change.command();
    // Taken before the send: the reader may stamp the answer before the send has returned.
    const auto sentAt = SidChange::Clock::now();
    const std::string error = m_acquisition.sendStandardFrame(command.id, command.data);
    if (!error.empty()) {
        m_change.sendFailed(error);
        // A failed send finishes the change at once, so the watch stops and the failure is logged
        // here.
        endIfFinished();
        return false;
    }
    m_change.sent(sentAt);
    char id[8];
    std::snprintf(id, sizeof id, "0x%03X", static_cast<unsigned>(command.id));
    WriteLog("[Info] SID change: " + m_change.subject() + ": boot-code command sent on " + id + ": " +
             bytesText(command.data));
    return true;
}

void SidChangeRun::poll()
{
    if (m_ended)
        return;
    // Frames go in before the tick, so a frame that arrived just before a limit is judged first.
    for (const WatchedFrame& frame : m_acquisition.frameWatch().take())
        m_change.observe(frame);
    m_change.tick(SidChange::Clock::now());
    if (m_change.step() == SidChange::Step::AwaitingReset && !m_resetPromptLogged) {
        m_resetPromptLogged = true;
        WriteLog("[Info] SID change: " + m_change.subject() + ": " + m_change.handshakeText() +
                 "; waiting for the sensor's reset");
    }
    endIfFinished();
}

void SidChangeRun::cancel()
{
    // A run never started has nothing to cancel and logs nothing, which the destructor relies on.
    if (m_ended || m_change.step() == SidChange::Step::Ready)
        return;
    m_change.cancel();
    endIfFinished();
}

void SidChangeRun::endIfFinished()
{
    if (m_ended || !m_change.finished())
        return;
    m_ended = true;
    m_acquisition.frameWatch().stop();
    // Only a failure is logged as an error; a cancel is logged as info.
    WriteLog((m_change.step() == SidChange::Step::Failed ? "[Error] " : "[Info] ") + m_change.resultLine());
}
