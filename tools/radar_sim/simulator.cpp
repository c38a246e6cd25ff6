/*
 * Drives a set of simulated radar sensors on one CAN bus from a single loop in run(). The
 * constructor builds one SensorSlot per sensor, plus one more when an ID is duplicated, each slot
 * holding its sensor, its cycle timing and any SID it is waiting to take. Each pass of run()
 * resets sensors that are due, sends the once-a-second best-CT report and status line, sends
 * whichever cycle is due, and otherwise waits inside m_bus.receive so that boot-code SID commands
 * are answered while it waits. Every frame goes out through send(), which logs it, counts it and
 * turns any error into m_failed, which ends the loop.
 */
#include "tools/radar_sim/simulator.h"

#include "canl2/bus_node.h"
#include "tools/radar_sim/array_world.h"
#include "tools/radar_sim/bus_send.h"
#include "tools/radar_sim/reset_signal.h"
#include "protocol/handshake.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <thread>

namespace radar_sim {

namespace {

using namespace std::chrono_literals;

// Longest single wait, so a stop request is noticed soon even with long periods.
constexpr auto kLongestWait = 100ms;

// A reset sensor boots this long (and at least 4 periods) before its first cycle: long enough that
// a tool watching its block sees it go away even when it comes back on the same SID.
constexpr auto kShortestBoot = 300ms;

// Frames that no sensor sends, in turn: a block above sensor 9, the bare block base, an
// extended frame and a remote frame that both look like sensor 1's cycle start.
SimFrame strayFrame(std::uint64_t which)
{
    SimFrame frame;
    frame.length = 8;
    // `which` is m_strayFramesSent, so successive stray frames rotate through the four kinds: 0,
    // 1, 2, 3, 0, and so on.
    switch (which % 4) {
    case 0:
        frame.id = 0x3A0;
        frame.data = {0x28, 0x8A, 0x24, 0x88, 0x94, 0x3C, 0x00, 0x00};
        break;
    case 1:
        frame.id = 0x300;
        frame.data = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x00};
        break;
    case 2:
        frame.id = 0x18FF0310;
        frame.extended = true;
        frame.data = {0x28, 0x8A, 0x24, 0x88, 0x94, 0x3C, 0x00, 0x00};
        break;
    // The remote frame keeps length 8 but carries no data bytes of its own.
    default:
        frame.id = 0x310;
        frame.remote = true;
        break;
    }
    return frame;
}

// Turns a received bus frame into the SimFrame form that parseSidCommand reads, with the bus
// frame's dlc becoming length.
SimFrame fromBusFrame(const canl2::Frame& frame)
{
    SimFrame out;
    out.id = frame.id;
    out.extended = frame.extended;
    out.remote = frame.remote;
    out.length = frame.dlc;
    out.data = frame.data;
    return out;
}

// BadHandshake::None and any other unlisted value both give HandshakeFault::None.
HandshakeFault handshakeFault(BadHandshake bad)
{
    switch (bad) {
    case BadHandshake::Checksum:
        return HandshakeFault::Checksum;
    case BadHandshake::Answer:
        return HandshakeFault::Answer;
    case BadHandshake::None:
        break;
    }
    return HandshakeFault::None;
}

// Joins the numbers with commas and no spaces: {1, 2, 3} gives "1,2,3", and an empty list gives
// "".
std::string sensorListText(const std::vector<int>& sensors)
{
    std::string text;
    for (const int n : sensors)
        text += (text.empty() ? "" : ",") + std::to_string(n);
    return text;
}

} // namespace

// Only a reference to options is kept, so the SimOptions must outlive the Simulator. The
// handshake-key stream and the jitter stream each get their own seed from streamSeed, so drawing
// jitter does not change which handshake keys are chosen.
Simulator::Simulator(const SimOptions& options, std::uint64_t seed, canl2::BusNode& bus, std::string interfaceName,
                     CandumpLog& log, std::ostream& status, std::ostream& warnings)
    : m_options(options)
    , m_seed(seed)
    , m_bus(bus)
    , m_interfaceName(std::move(interfaceName))
    , m_log(log)
    , m_status(status)
    , m_warnings(warnings)
    , m_period(std::chrono::milliseconds(options.periodMs))
    , m_handshakeKeys(streamSeed(seed, 0, 0x5EED))
    , m_jitter(streamSeed(seed, 0, 0x717E))
{
    const double periodSeconds = options.periodMs / 1000.0;
    const Scaling scaling = options.unscaled ? Scaling::Unscaled : Scaling::Scaled;
    // Reserves room for one more slot than the sensor list, because a duplicated ID adds a slot at
    // the end.
    m_sensors.reserve(options.sensors.size() + 1);
    // In array mode every listed sensor draws its cycles from one shared ArrayWorld; otherwise
    // each sensor makes its own objects from the seed.
    if (options.array.enabled())
        addArraySensors(periodSeconds, scaling);
    else
        for (const int n : options.sensors)
            m_sensors.push_back({SimulatedSensor(n, seed, options.objects, periodSeconds, scaling), {}, {}});
    // The second sender of a duplicated ID: the same block, objects from streams of its own.
    if (options.duplicateId != 0) {
        // The duplicate is always appended last, which is what run() depends on when it treats
        // every slot past options.sensors.size() as the copy.
        m_sensors.push_back({SimulatedSensor(options.duplicateId, streamSeed(seed, 0xD0B1, options.duplicateId),
                                             options.objects, periodSeconds, scaling),
                             {}, {}});
    }
    // This runs after the duplicate is added, so the duplicate also starts on the factory SID.
    if (options.factorySid) {
        for (SensorSlot& slot : m_sensors)
            slot.sensor.setSid(*options.factorySid);
    }
}

void Simulator::addArraySensors(double periodSeconds, Scaling scaling)
{
    // The slot lambdas hold copies of this shared_ptr, so the world lives as long as any sensor
    // that reads from it.
    m_world = std::make_shared<ArrayWorld>(m_options.array, m_seed, m_options.objects, periodSeconds);
    for (const int n : m_options.sensors)
        m_sensors.push_back({SimulatedSensor(n, [world = m_world, n] { return world->nextCycle(n); }, scaling), {}, {}});
}

// False whenever --silent-after is not set. With a value of 2.5, it is true from 2.5 s after run()
// started.
bool Simulator::silenced(Clock::time_point now) const
{
    return m_options.silentAfterSeconds
        && now - m_start >= std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*m_options.silentAfterSeconds));
}

// Draws a delay between 0 and jitterMs milliseconds; with jitterMs 5 a cycle leaves up to 5 ms
// late. The stream is untouched when jitter is off.
Simulator::Clock::duration Simulator::jitter()
{
    if (m_options.jitterMs <= 0)
        return Clock::duration::zero();
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double, std::milli>(m_jitter.uniform(0.0, static_cast<double>(m_options.jitterMs))));
}

void Simulator::fail(const std::string& what)
{
    m_warnings << "kelvanore-radar-sim: " << what << std::endl;
    m_failed = true;
}

// The frame counts as sent only when the outcome says so, and any non-empty error fails the whole
// run. A false return tells callers to stop sending.
bool Simulator::send(const SimFrame& frame)
{
    const SendOutcome outcome = sendAndLog(m_bus, m_interfaceName, m_log, logFrameOf(frame));
    if (outcome.sent)
        ++m_framesSent;
    if (!outcome.error.empty())
        fail(outcome.error);
    return outcome.error.empty();
}

bool Simulator::sendCycle(SensorSlot& slot)
{
    // Counts this slot's own cycles from 1. With dropCycleStartEvery 3, the 3rd, 6th and 9th
    // cycles go out without their start frame.
    const bool dropStart = m_options.dropCycleStartEvery > 0
        && (slot.cyclesSent + 1) % static_cast<std::uint64_t>(m_options.dropCycleStartEvery) == 0;
    for (const SimFrame& frame : slot.sensor.nextCycle(dropStart)) {
        if (!send(frame))
            return false;
        ++slot.framesThisSecond;
    }
    ++slot.cyclesSent;
    ++m_cyclesSent;
    const auto now = Clock::now();
    // Advances on the period grid, not from now. With a 50 ms period, a cycle due at 100 ms is
    // next due at 150 ms, unless now is already past 200 ms; then the grid restarts at now.
    slot.nextDue += m_period;
    if (slot.nextDue + m_period < now)
        slot.nextDue = now; // after a stall go on from now instead of sending a burst
    // Jitter moves each start alone; the cycles stay on their grid.
    slot.sendAt = slot.nextDue + jitter();
    // Counted over all sensors' cycles together: with strayEvery 10, a stray frame follows the
    // 10th, 20th and later cycles on the bus.
    if (m_options.strayEvery > 0 && m_cyclesSent % static_cast<std::uint64_t>(m_options.strayEvery) == 0)
        return sendStrayFrame();
    return true;
}

bool Simulator::sendStrayFrame()
{
    // The index advances even when the send fails, and a failed send has already set m_failed.
    if (!send(strayFrame(m_strayFramesSent++)))
        return false;
    ++m_otherFramesThisSecond;
    return true;
}

bool Simulator::handleReceived(const canl2::Frame& busFrame)
{
    // Frames that are not SID commands are ignored. A true return means keep going; false only
    // follows a failed send.
    const auto command = parseSidCommand(fromBusFrame(busFrame));
    if (!command)
        return true;
    // Matches against each slot's current SID, so a command to a SID that is only pending is not
    // taken.
    const bool addressesOurs = std::any_of(m_sensors.begin(), m_sensors.end(), [&](const SensorSlot& slot) {
        return slot.sensor.sid() == command->addressedSid;
    });
    if (!addressesOurs)
        return true; // for a sensor we do not simulate
    // An out-of-range new SID changes nothing and gets no handshake reply.
    if (command->newSid < 1 || command->newSid > 9) {
        m_warnings << "kelvanore-radar-sim: warning: boot-code SID command to SID " << command->addressedSid
                   << " asks for SID " << int(command->newSid) << "; ignored (a SID is 1 to 9)" << std::endl;
        return true;
    }
    if (m_options.noAnswer) {
        if (!m_options.quiet)
            m_status << "SID command to SID " << command->addressedSid << " not answered (--no-answer)" << std::endl;
        return true;
    }
    // Each slot on the addressed SID, the duplicate included, takes the new SID and sends its own
    // handshake frame with its own key.
    for (SensorSlot& slot : m_sensors) {
        if (slot.sensor.sid() != command->addressedSid)
            continue;
        const auto key = static_cast<std::uint8_t>(m_handshakeKeys.below(kHandshakeKeyCount));
        takeNewSid(slot, command->newSid, command->addressedSid, key);
        if (!send(handshakeFrame(key, handshakeFault(m_options.badHandshake))))
            return false;
        ++m_otherFramesThisSecond;
    }
    // Two sensors in one block is what a mistyped SID does to a real bus; keep it, but say so.
    const auto sharing = std::count_if(m_sensors.begin(), m_sensors.end(), [&](const SensorSlot& slot) {
        return slot.pendingSid.value_or(slot.sensor.sid()) == command->newSid;
    });
    if (sharing > 1) {
        m_warnings << "kelvanore-radar-sim: warning: " << sharing << " sensors now send with SID "
                   << int(command->newSid) << std::endl;
    }
    return true;
}

void Simulator::takeNewSid(SensorSlot& slot, int newSid, int oldSid, std::uint8_t handshakeKey)
{
    const char* when = "";
    // With --sid-after-reset the sensor keeps sending on its old SID until resetDueSensors applies
    // the pending one.
    if (m_options.sidAfterReset) {
        slot.pendingSid = newSid;
        when = " at the next reset";
        // Without --reset-after, resetAt stays at max, and only SIGUSR1 applies the pending SID.
        if (m_options.resetAfterMs)
            slot.resetAt = Clock::now() + std::chrono::milliseconds(*m_options.resetAfterMs);
    } else {
        slot.sensor.setSid(newSid);
    }
    if (!m_options.quiet) {
        char line[160];
        std::snprintf(line, sizeof line, "sensor %d: SID %d -> %d%s, block 0x%03X, handshake key %d",
                      slot.sensor.sensorNumber(), oldSid, newSid, when, cycleStartId(newSid), handshakeKey);
        m_status << line << std::endl;
    }
}

Simulator::Clock::time_point Simulator::resetDueSensors(Clock::time_point now)
{
    // The signal request is taken once per call and applies to every slot that has a pending SID.
    const bool signalled = takeResetRequest();
    auto next = Clock::time_point::max();
    for (SensorSlot& slot : m_sensors) {
        // A slot is reset only when it has a pending SID. resetSensor sets resetAt back to max, so
        // a sensor that resets early is not reset again later.
        if (slot.pendingSid && (signalled || slot.resetAt <= now))
            resetSensor(slot, now);
        // Gives max when no self-reset is scheduled, which leaves the wait in run() to its other
        // limits.
        next = std::min(next, slot.resetAt);
    }
    return next;
}

void Simulator::resetSensor(SensorSlot& slot, Clock::time_point now)
{
    slot.sensor.setSid(*slot.pendingSid);
    slot.pendingSid.reset();
    slot.resetAt = Clock::time_point::max();
    // Silent while it boots; then a new cycle grid from there.
    slot.nextDue = now + std::max<Clock::duration>(kShortestBoot, 4 * m_period);
    slot.sendAt = slot.nextDue + jitter();
    if (!m_options.quiet) {
        char line[96];
        std::snprintf(line, sizeof line, "sensor %d: reset, now SID %d, block 0x%03X", slot.sensor.sensorNumber(),
                      slot.sensor.sid(), cycleStartId(slot.sensor.sid()));
        m_status << line << std::endl;
    }
}

// Without a cycle count this is always false, so the run ends only on the duration or a stop
// request, even once sensors are silenced.
bool Simulator::allCyclesSent() const
{
    // Silenced sensors send no more: what they sent is all.
    if (m_options.cycleCount && silenced(Clock::now()))
        return true;
    return m_options.cycleCount && std::all_of(m_sensors.begin(), m_sensors.end(), [&](const SensorSlot& slot) {
               return slot.cyclesSent >= *m_options.cycleCount;
           });
}

Simulator::SensorSlot* Simulator::nextSensorDue()
{
    SensorSlot* next = nullptr;
    // Once silenced, no slot is due, and run() goes on sending only best-CT reports and answering
    // commands.
    if (silenced(Clock::now()))
        return nullptr;
    for (SensorSlot& slot : m_sensors) {
        // Slots that have reached the cycle count drop out; when all have, this returns null.
        if (m_options.cycleCount && slot.cyclesSent >= *m_options.cycleCount)
            continue;
        // At full rate the sensors take turns; otherwise the earliest due goes first.
        if (!next || (m_options.maxRate ? slot.cyclesSent < next->cyclesSent : slot.sendAt < next->sendAt))
            next = &slot;
    }
    // Ties keep the earlier slot because the comparison is strict, so at full rate the sensors go
    // in slot order.
    return next;
}

void Simulator::printStatus(Clock::time_point now)
{
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - m_start).count();
    char line[256];
    // Each column is labelled by current SID, not sensor number, so after a SID change the label
    // changes, and two slots sharing a SID print two columns with the same label.
    int used = std::snprintf(line, sizeof line, "%4lld s  frames/s", static_cast<long long>(seconds));
    for (SensorSlot& slot : m_sensors) {
        used += std::snprintf(line + used, sizeof line - used, " S%d:%llu", slot.sensor.sid(),
                              static_cast<unsigned long long>(slot.framesThisSecond));
        // Resetting the counters here makes each column the frames of the last status interval.
        slot.framesThisSecond = 0;
    }
    std::snprintf(line + used, sizeof line - used, " other:%llu", static_cast<unsigned long long>(m_otherFramesThisSecond));
    m_otherFramesThisSecond = 0;
    m_status << line << std::endl;
}

int Simulator::run(const std::atomic<bool>& stopRequested)
{
    m_start = Clock::now();
    const std::size_t own = m_options.sensors.size(); // the duplicate, if any, comes after them
    // Spread over the period, except in an array: its sensors see the world at the same moments.
    const long phases = m_world ? 1 : static_cast<long>(std::max<std::size_t>(own, 1));
    // Offsets of i/phases of a period: with 9 sensors and 50 ms, sensor slot 1 starts about 5.6 ms
    // after slot 0. In array mode phases is 1, so every start is at m_start.
    for (std::size_t i = 0; i < own; ++i)
        m_sensors[i].nextDue = m_start + m_period * (static_cast<long>(i) % phases) / phases;
    if (m_sensors.size() > own) {
        // A third of a period behind the sensor it copies: two phases apart, never in one burst.
        const auto copied = std::find_if(m_sensors.begin(), m_sensors.begin() + static_cast<long>(own),
                                         [&](const SensorSlot& slot) { return slot.sensor.sid() == m_options.duplicateId; });
        // When the duplicated ID is not among the listed sensors, the copy is placed relative to
        // m_start.
        const auto base = copied != m_sensors.begin() + static_cast<long>(own) ? copied->nextDue : m_start;
        // With a 50 ms period the copy trails by about 16.7 ms.
        m_sensors.back().nextDue = base + m_period / 3;
    }
    for (SensorSlot& slot : m_sensors)
        slot.sendAt = slot.nextDue + jitter();
    // Due at m_start, so the first best-CT report goes out on the first pass.
    auto nextBestCt = m_start;
    auto nextStatus = m_start + 1s;
    const auto deadline = m_options.durationSeconds
        ? m_start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*m_options.durationSeconds))
        : Clock::time_point::max();
    // Periods above 255 ms are capped to fit the byte: 50 gives 50, 400 gives 255.
    const auto bestCtValue = static_cast<std::uint8_t>(std::min(m_options.periodMs, 255));

    if (!m_options.quiet) {
        m_status << "kelvanore-radar-sim: sensors " << sensorListText(m_options.sensors) << " on "
                 << (m_options.socketCan.empty() ? "virtual bus " : "SocketCAN ") << m_interfaceName << ", period "
                 << m_options.periodMs << " ms" << (m_options.maxRate ? " (sent at full rate)" : "") << ", "
                 << m_options.objects << " objects, seed " << m_seed << std::endl;
    }

    canl2::Frame received;
    // m_failed, set by send() or a receive failure, ends the loop even without a stop request.
    while (!stopRequested.load() && !m_failed) {
        auto now = Clock::now();
        if (now >= deadline || allCyclesSent())
            break;
        // Resets run before the due sensor is picked, so a sensor that has just reset is already
        // on its new grid.
        const auto nextReset = resetDueSensors(now);
        if (now >= nextBestCt) {
            if (!send(bestCtReport(bestCtValue)))
                break;
            ++m_otherFramesThisSecond;
            // Steps on a 1 s grid from m_start, not from now, so a late pass does not shift later
            // reports.
            nextBestCt += 1s;
        }
        if (now >= nextStatus) {
            if (!m_options.quiet)
                printStatus(now);
            nextStatus += 1s;
        }
        SensorSlot* due = nextSensorDue();
        // At full rate the due sensor goes at once, whatever its sendAt.
        if (due && (m_options.maxRate || now >= due->sendAt)) {
            if (!sendCycle(*due))
                break;
            // In timed mode the loop goes straight back to check whether another sensor is also
            // due.
            if (!m_options.maxRate)
                continue;
            // Between full-rate cycles only look at what has already arrived.
            while (m_bus.receive(received, 0) == canl2::NodeStatus::Ok && handleReceived(received)) {
            }
            continue;
        }
        // Wait for the next thing to do, answering commands meanwhile.
        auto wake = std::min({nextBestCt, nextStatus, deadline, nextReset, now + kLongestWait});
        // No sensor is due when all are done or silenced, and then only the other limits decide
        // the wake time.
        if (due)
            wake = std::min(wake, due->sendAt);
        // Rounded up so the wait never ends just short of the wake time: 0.3 ms becomes 1 ms. A
        // time already passed becomes a wait of 0.
        const auto waitMs = std::chrono::ceil<std::chrono::milliseconds>(wake - now).count();
        const canl2::NodeStatus result = m_bus.receive(received, static_cast<int>(std::max<long long>(waitMs, 0)));
        if (result == canl2::NodeStatus::Ok) {
            // The handshake send inside may fail; it sets m_failed, which the loop condition
            // checks next.
            handleReceived(received);
        } else if (result == canl2::NodeStatus::Failed && !stopRequested.load()) {
            fail("cannot receive on " + m_interfaceName + ": " + m_bus.errorText());
        }
    }
    // A failure returns 1 without the summary line, even in non-quiet mode.
    if (m_failed)
        return 1;
    if (!m_options.quiet) {
        const double seconds = std::chrono::duration<double>(Clock::now() - m_start).count();
        char line[128];
        std::snprintf(line, sizeof line, "kelvanore-radar-sim: %llu frames sent in %.3f s (%llu cycles)",
                      static_cast<unsigned long long>(m_framesSent), seconds,
                      static_cast<unsigned long long>(m_cyclesSent));
        m_status << line << std::endl;
    }
    return 0;
}

} // namespace radar_sim
