/*
 * Judges one SID change from bus traffic alone. The caller reports the send with sent() or
 * sendFailed(), passes every watched frame to observe() and the clock to tick(), and reads step()
 * and resultLine(). observe() sends handshake frames to checkHandshake and cycle starts to
 * observeCycleStart. These track the last cycle start on the old block, whether the new block was
 * heard, and which blocks newly appeared. finishIfMoved turns that state into Done, and tick turns
 * the time limits into failures. The free helpers below decide whether a change may start and
 * derive a plan's period and other heard SIDs from Sensor Health rows.
 */
#include "test_tool/can/sid_change.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "protocol/handshake.h"
#include "protocol/identifiers.h"

namespace {

// One decimal of seconds, e.g. 60000 ms gives "60.0 s".
std::string secondsText(std::chrono::milliseconds waited)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(waited.count()) / 1000.0);
    return text;
}

bool contains(const std::vector<int>& sids, int sid)
{
    return std::find(sids.begin(), sids.end(), sid) != sids.end();
}

} // namespace

// The cycle start identifier padded to at least three hex digits; snprintf cuts anything longer
// than the 8-byte buffer.
std::string blockName(int sid)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%03X", static_cast<unsigned>(cycleStartId(sid)));
    return text;
}

const char* stepText(SidChange::Step step)
{
    switch (step) {
    case SidChange::Step::Ready: return "ready";
    case SidChange::Step::AwaitingHandshake: return "waiting for the handshake";
    case SidChange::Step::AwaitingReset: return "waiting for the reset";
    case SidChange::Step::Done: return "done";
    case SidChange::Step::Failed: return "failed";
    case SidChange::Step::Cancelled: return "cancelled";
    }
    // Reached only for a value outside the enumerators.
    return "";
}

SidChange::SidChange(SidChangePlan plan) : m_plan(std::move(plan))
{
    // A period not known yet must not make 3 periods nothing.
    m_plan.period = std::max(m_plan.period, std::chrono::milliseconds(1));
}

// The handshake identifier first, then the cycle starts of SIDs 1 to kSensorCount in order.
std::vector<std::uint32_t> SidChange::watchedIds()
{
    std::vector<std::uint32_t> ids{kHandshakeId};
    for (int sid = 1; sid <= kSensorCount; ++sid)
        ids.push_back(cycleStartId(sid));
    return ids;
}

// Only the first call in Ready counts, so the send time cannot move once the handshake wait has
// started.
void SidChange::sent(Clock::time_point at)
{
    if (m_step != Step::Ready)
        return;
    m_sentAt = at;
    m_latest = std::max(m_latest, at);
    m_step = Step::AwaitingHandshake;
}

void SidChange::sendFailed(const std::string& why)
{
    // Ignored once sent or finished, so a late error cannot overwrite a result.
    if (m_step == Step::Ready)
        fail("not sent: " + why);
}

void SidChange::cancel()
{
    // A finished change keeps its result; otherwise the text names the step it was in, e.g.
    // "cancelled while waiting for the reset".
    if (finished())
        return;
    m_failure = m_step == Step::Ready ? "cancelled before sending" : "cancelled while " + std::string(stepText(m_step));
    m_step = Step::Cancelled;
}

void SidChange::fail(std::string why)
{
    m_step = Step::Failed;
    m_failure = std::move(why);
}

void SidChange::observe(const WatchedFrame& frame)
{
    // Nothing is judged before sent() or after the end.
    if (finished() || m_step == Step::Ready)
        return;
    m_latest = std::max(m_latest, frame.at);
    if (frame.id == kHandshakeId) {
        // Handshake frames stamped before the send are older answers. Only the first one checked
        // matters, because checkHandshake always leaves AwaitingHandshake.
        if (m_step == Step::AwaitingHandshake && frame.at >= m_sentAt)
            checkHandshake(frame);
        return;
    }
    // Any other identifier counts only when it is exactly its sensor's cycle start.
    const int sid = sensorOfId(frame.id);
    if (isValidSensor(sid) && frame.id == cycleStartId(sid))
        observeCycleStart(sid, frame.at);
}

void SidChange::checkHandshake(const WatchedFrame& frame)
{
    // A wrong length fails before any byte is read.
    if (frame.dataLength != 8) {
        m_handshake = "wrong answer: the handshake frame has " + std::to_string(frame.dataLength) + " data bytes, not 8";
        fail(m_handshake);
        return;
    }
    std::uint8_t bytes[8];
    std::copy(frame.data.begin(), frame.data.end(), bytes);
    const HandshakeVerdict verdict = verifyHandshake(frame.id, bytes);
    char text[96];
    switch (verdict.kind) {
    case HandshakeVerdict::Kind::Succeeded:
        m_handshake = "Handshake OK";
        m_handshakeOk = true;
        m_step = Step::AwaitingReset;
        // The reset wait and its limit run from the handshake's arrival, not from the send.
        m_resetWaitFrom = frame.at;
        // The sensor was on its old block when it answered.
        m_lastOnOld = std::max(m_lastOnOld, frame.at);
        return;
    case HandshakeVerdict::Kind::ChecksumError:
        // bytes[0] carries the sensor's checksum; the verdict gives the one computed from the
        // frame.
        std::snprintf(text, sizeof text, "bad checksum: the sensor sent 0x%02X, the frame gives 0x%02X", bytes[0],
                      verdict.computedChecksum);
        break;
    case HandshakeVerdict::Kind::Failed:
        std::snprintf(text, sizeof text, "wrong answer: answer byte %d does not match key %d", verdict.firstWrongByte,
                      bytes[1]);
        break;
    }
    // Both error kinds also keep the text as the handshake text, so handshakeText() shows why it
    // failed.
    m_handshake = text;
    fail(m_handshake);
}

void SidChange::observeCycleStart(int sid, Clock::time_point at)
{
    const bool keepsSid = m_plan.newSid == m_plan.currentSid;
    // Cycle starts are sorted into three cases: the old block, the new block, or a block nobody
    // was heard on at the start. For a sensor keeping its SID, both blocks are the same and this
    // branch takes the frame. It counts as back when silence was already seen, or when this start
    // comes at least silence() after the previous one. For example, at a 50 ms period, starts at
    // 1.00 s and 1.20 s leave a 200 ms gap, which is at least 150 ms.
    if (sid == m_plan.currentSid) {
        // A sensor that keeps its SID is back once its block starts again after falling silent.
        if (keepsSid && m_step == Step::AwaitingReset && (m_wentSilent || at - m_lastOnOld >= silence())) {
            m_wentSilent = true;
            m_seenOnNew = true;
        }
        m_lastOnOld = std::max(m_lastOnOld, at);
    } else if (sid == m_plan.newSid) {
        if (m_step == Step::AwaitingReset)
            m_seenOnNew = true;
    } else if (m_step == Step::AwaitingReset && !contains(m_plan.otherSidsHeard, sid) && !contains(m_newBlocks, sid)) {
        m_newBlocks.push_back(sid);
    }
    // Every cycle start may end the change.
    finishIfMoved(at);
}

void SidChange::finishIfMoved(Clock::time_point now)
{
    // A moved sensor is done only once its old block has also been quiet for silence() at `now`. A
    // sensor keeping its SID is done as soon as its return was seen.
    if (m_step != Step::AwaitingReset || !m_seenOnNew)
        return;
    if (m_plan.newSid == m_plan.currentSid || now - m_lastOnOld >= silence())
        m_step = Step::Done;
}

void SidChange::tick(Clock::time_point now)
{
    if (finished() || m_step == Step::Ready)
        return;
    m_latest = std::max(m_latest, now);
    if (m_step == Step::AwaitingHandshake) {
        // Measured from the send; kHandshakeWait is 1000 ms, as the text says.
        if (now - m_sentAt >= kHandshakeWait)
            fail("no answer within 1 s");
        return;
    }
    const bool keepsSid = m_plan.newSid == m_plan.currentSid;
    const bool oldSilent = now - m_lastOnOld >= silence();
    // Silence is also noticed between frames, so the next start on the block counts as the return.
    if (keepsSid && oldSilent)
        m_wentSilent = true;
    finishIfMoved(now);
    // finishIfMoved ran first, so a change that has just moved is Done rather than failed here.
    if (m_step != Step::AwaitingReset || now - m_resetWaitFrom < m_plan.limit)
        return;

    const std::string oldBlock = blockName(m_plan.currentSid), newBlock = blockName(m_plan.newSid);
    // Said as the limit, which is what the engineer set.
    const std::string after = " after " + secondsText(std::chrono::duration_cast<std::chrono::milliseconds>(m_plan.limit));
    std::string elsewhere;
    for (const int sid : m_newBlocks)
        elsewhere += (elsewhere.empty() ? "" : ", ") + blockName(sid);
    // The reasons are tried in order: a foreign block, a sensor keeping its SID never reset, both
    // blocks alive, the old block still alive, then nothing on the new block.
    if (!elsewhere.empty())
        fail("came back on another block: " + elsewhere + ", not " + newBlock);
    else if (keepsSid && !m_wentSilent)
        fail("still on the old block " + oldBlock + after + ": the sensor was not reset");
    else if (!oldSilent && m_seenOnNew)
        fail("heard on both " + oldBlock + " and " + newBlock + after + ": does a second sensor send on " + oldBlock + "?");
    else if (!oldSilent)
        fail("still on the old block " + oldBlock + after + ": the sensor was not reset, or did not take the new SID");
    else
        fail("never came back: nothing on " + newBlock + after + " since it left " + oldBlock);
}

std::chrono::milliseconds SidChange::waitedForReset() const
{
    // Zero until the handshake has succeeded. The value runs to m_latest, the latest time told by
    // a frame or a tick, not to the clock now.
    if (m_step == Step::Ready || m_step == Step::AwaitingHandshake || m_resetWaitFrom == Clock::time_point{})
        return std::chrono::milliseconds(0);
    return std::chrono::duration_cast<std::chrono::milliseconds>(m_latest - m_resetWaitFrom);
}

std::string SidChange::subject() const
{
    return "sensor " + blockName(m_plan.currentSid) + " → SID " + std::to_string(m_plan.newSid);
}

std::string SidChange::resultLine() const
{
    const std::string head = "SID change: " + subject() + ": ";
    if (m_step == Step::Done) {
        std::string line = head + "OK: " + m_handshake + ", on " + blockName(m_plan.newSid) + " after " +
            secondsText(waitedForReset());
        // Said only when the SID actually changed.
        if (m_plan.newSid != m_plan.currentSid)
            line += ", nothing more on " + blockName(m_plan.currentSid);
        return line;
    }
    if (m_step == Step::Failed)
        return head + "FAILED: " + m_failure;
    if (m_step == Step::Cancelled)
        return head + m_failure;
    // Unfinished steps give just their step text.
    return head + stepText(m_step);
}

bool heardNow(const SensorHealthRow& row)
{
    // Cycles, not just frames: a handshake answer (0x226) lands in sensor 2's block without one.
    return row.heard && row.verdict != HealthVerdict::NotHeard && row.verdict != HealthVerdict::Silent &&
        row.cyclesPerSecond > 0;
}

std::string sidChangeRefusal(const std::array<SensorHealthRow, kSensorCount>& rows, int currentSid, int newSid,
                             bool targetRemoved, bool replay)
{
    // The checks run in order and the first reason is returned.
    if (replay)
        return "Nothing can be sent during a replay: a recorded log has no bus. Choose File > Live first.";
    if (!isValidSensor(currentSid))
        return "Choose the sensor to change.";
    if (!isValidSensor(newSid))
        return "The new SID must be 1 to 9.";
    // Rows are indexed by SID minus one.
    const SensorHealthRow& chosen = rows[static_cast<std::size_t>(currentSid - 1)];
    if (chosen.verdict == HealthVerdict::TwoSensors) {
        return "Two sensors send on " + blockName(currentSid) + " (Sensor Health: \"" + verdictText(chosen.verdict) +
            "\"): both would take the command. Disconnect one of them first.";
    }
    if (!heardNow(chosen))
        return "Sensor " + blockName(currentSid) + " is not heard now.";
    if (newSid == currentSid)
        return "The sensor has SID " + std::to_string(newSid) + " already.";
    const SensorHealthRow& target = rows[static_cast<std::size_t>(newSid - 1)];
    // A busy target is allowed only when the engineer said its sensor will be removed. A negative
    // time since it was heard shows as 0 ms.
    if (heardNow(target) && !targetRemoved) {
        char text[96];
        std::snprintf(text, sizeof text, "SID %d is in use by a sensor heard %.0f ms ago", newSid,
                      std::max(target.sinceHeardMs, 0.0));
        return text;
    }
    return {};
}

std::chrono::milliseconds periodOf(const SensorHealthRow& row)
{
    // For example, 20 cycles per second with no median gives 50 ms; 0.5 is added to round to the
    // nearest millisecond.
    const double ms = row.periodMs > 0 ? row.periodMs : (row.cyclesPerSecond > 0 ? 1000.0 / row.cyclesPerSecond : 100.0);
    return std::chrono::milliseconds(static_cast<long>(ms + 0.5));
}

// In the order of the rows.
std::vector<int> sidsHeardBut(const std::array<SensorHealthRow, kSensorCount>& rows, int except)
{
    std::vector<int> sids;
    for (const SensorHealthRow& row : rows) {
        if (heardNow(row) && row.sensor != except)
            sids.push_back(row.sensor);
    }
    return sids;
}
