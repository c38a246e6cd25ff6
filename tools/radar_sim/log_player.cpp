/*
 * Replays a candump log onto a bus at its recorded pace, scaled by a speed or at full rate,
 * optionally looping and keeping one interface. run opens the log for each round and reads entries
 * with LogReader. ReplaySchedule says when each entry is due after the start; run waits for that
 * moment with waitUntil and sends with send, which also logs. fail prints a warning and sets
 * m_failed, which ends the replay and makes run return 1; malformed lines make it return 2. The
 * stop flag and m_deadline are checked in every wait.
 */
#include "tools/radar_sim/log_player.h"

#include "canl2/bus_node.h"
#include "tools/radar_sim/bus_send.h"
#include "canlog/log_reader.h"
#include "canlog/skip_summary.h"
#include "platform/stop_signals.h"
#include "platform/thread.h"

#include <algorithm>
#include <cstdio>
#include <thread>

namespace radar_sim {

namespace {

using namespace std::chrono_literals;

// Longest single sleep, so a stop request or the duration is noticed soon within long gaps.
constexpr auto kLongestSleep = 50ms;
} // namespace

LogPlayer::LogPlayer(const SimOptions& options, canl2::BusNode& bus, std::string interfaceName, CandumpLog& log,
                     std::ostream& status, std::ostream& warnings)
    : m_options(options)
    , m_bus(bus)
    , m_interfaceName(std::move(interfaceName))
    , m_log(log)
    , m_status(status)
    , m_warnings(warnings)
{
}

// m_failed set here is what makes run stop and return 1.
void LogPlayer::fail(const std::string& what)
{
    m_warnings << "kelvanore-radar-sim: " << what << std::endl;
    m_failed = true;
}

bool LogPlayer::send(const canlog::LogFrame& frame)
{
    // Frames are counted only when sent. Any error returns false, including a log write failure
    // after the frame went out, and that stops the replay.
    const SendOutcome outcome = sendAndLog(m_bus, m_interfaceName, m_log, frame);
    if (outcome.sent)
        ++m_framesSent;
    if (!outcome.error.empty())
        fail(outcome.error);
    return outcome.error.empty();
}

// Sleeps to the absolute due time in short steps, taking what others send off the bus meanwhile.
bool LogPlayer::waitUntil(Clock::time_point due, const std::atomic<bool>& stopRequested)
{
    // receive with a zero timeout is called until it stops returning Ok, which takes whatever is
    // waiting without blocking.
    canl2::Frame ignored;
    for (;;) {
        while (m_bus.receive(ignored, 0) == canl2::NodeStatus::Ok) {
        }
        if (stopRequested.load())
            return false;
        const auto now = Clock::now();
        // Reaching the deadline reads as a stop: false, like a stop request.
        if (now >= m_deadline)
            return false;
        if (now >= due)
            return true;
        // The sleep ends at the earliest of due, 50 ms from now and the deadline. A frame due in 2
        // s is therefore waited for in about 40 short sleeps, with stop checked between them.
        std::this_thread::sleep_until(std::min({due, now + kLongestSleep, m_deadline}));
    }
}

int LogPlayer::run(const std::atomic<bool>& stopRequested)
{
    // Late wake-ups on a busy machine are what would bend the gaps: the player asks for the best
    // priority it may have (it sleeps between frames, so it never holds a processor for long).
    platform::setCurrentThreadPriority(platform::ThreadPriority::TimeCritical);
    // Every due time, in every round, is measured from this one start.
    const auto start = Clock::now();
    // --duration is given in seconds as a double, e.g. 2.5 becomes 2.5 s in Clock ticks.
    if (m_options.durationSeconds)
        m_deadline = start + std::chrono::duration_cast<Clock::duration>(
                                 std::chrono::duration<double>(*m_options.durationSeconds));
    ReplaySchedule schedule(m_options.replaySpeed, m_options.replayAtFullRate);
    if (!m_options.quiet) {
        m_status << "kelvanore-radar-sim: replaying " << canlog::logNameOf(m_options.replayFile) << " on "
                 << (m_options.socketCan.empty() ? "virtual bus " : "SocketCAN ") << m_interfaceName << ", speed "
                 << (m_options.replayAtFullRate ? "max" : "") ;
        if (!m_options.replayAtFullRate)
            m_status << m_options.replaySpeed;
        m_status << (m_options.replayLoop ? ", looping" : "") << std::endl;
    }
    std::uint64_t skippedLines = 0;
    // The counts are kept from the first round only, so a looped log's skip summary is not
    // repeated.
    canlog::LogCounts firstRoundCounts; // what a loop skips is said once, for its first round
    const std::string logName = canlog::logNameOf(m_options.replayFile);
    bool stopped = false;
    // Runs once, or round after round while replayLoop is set, until stopped, failed or a round
    // sends nothing.
    for (bool firstRound = true; !stopped && (firstRound || m_options.replayLoop); firstRound = false) {
        canlog::LogSource source;
        std::string error;
        if (!source.open(m_options.replayFile, error)) {
            // An open that fails during a stop request is not reported, and run then returns 0.
            if (stopRequested.load())
                break; // asked to stop while a FIFO waited for its writer
            fail("cannot replay " + error);
            break;
        }
        source.giveUpWhen(stopRequested, platform::stopEvent().fd());
        schedule.startRound();
        canlog::LogReader reader(source.bytes(), source.size());
        std::uint64_t framesThisRound = 0;
        for (canlog::ReadResult read; !stopped && (read = reader.next()) != canlog::ReadResult::End;) {
            if (read == canlog::ReadResult::Malformed) {
                // Malformed lines are always skipped, but warned about and counted only in the
                // first round, so each bad line is warned about once.
                if (firstRound) {
                    m_warnings << "kelvanore-radar-sim: " << canlog::skippedLineText(source.name(), reader) << std::endl;
                    ++skippedLines;
                }
                continue;
            }
            if (read == canlog::ReadResult::NotALog) {
                fail("cannot replay " + source.name() + ": " + reader.problem());
                break;
            }
            // A failed read while a stop is requested is a stop, not an error.
            if (read == canlog::ReadResult::Failed && stopRequested.load()) {
                stopped = true; // asked to stop while the log's pipe was silent
                break;
            }
            if (read == canlog::ReadResult::Failed) {
                fail("cannot replay " + source.name() + ": line " + std::to_string(reader.problemLine()) + ": " +
                     reader.problem());
                break;
            }
            // Entries from other interfaces are skipped and do not count toward framesThisRound.
            if (!m_options.replayInterface.empty() && reader.entry().interface != m_options.replayInterface)
                continue;
            const auto due = start + schedule.dueOf(reader.entry().microseconds);
            // A false from waitUntil (stop or deadline) or from send ends the replay; send has
            // already recorded its own failure.
            if (!waitUntil(due, stopRequested) || !send(reader.entry().frame)) {
                stopped = true;
                break;
            }
            ++framesThisRound;
        }
        if (firstRound)
            firstRoundCounts = reader.counts();
        // A round that sent no frame ends looping, e.g. a log whose lines are all malformed or all
        // for another interface.
        if (m_failed || framesThisRound == 0)
            break; // a log without a frame would loop on nothing
    }
    // A failure returns 1 before any summary is printed.
    if (m_failed)
        return 1;
    if (schedule.backwardSteps() > 0)
        m_warnings << "kelvanore-radar-sim: " << canlog::logNameOf(m_options.replayFile) << ": "
                   << schedule.backwardSteps() << (schedule.backwardSteps() == 1 ? " time stamp goes" : " time stamps go")
                   << " back; sent without a wait" << std::endl;
    for (const std::string& line : canlog::skipSummary(logName, firstRoundCounts))
        m_warnings << "kelvanore-radar-sim: " << line << std::endl;
    if (!m_options.quiet) {
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        char line[128];
        std::snprintf(line, sizeof line, "kelvanore-radar-sim: %llu frames sent in %.3f s",
                      static_cast<unsigned long long>(m_framesSent), seconds);
        m_status << line << std::endl;
    }
    // Returns 2 when the first round had malformed lines, otherwise 0, including after a stop.
    return skippedLines > 0 ? 2 : 0;
}

} // namespace radar_sim
