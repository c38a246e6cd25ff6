/*
 * Turns the record stream into per-sensor health figures. observe() takes the lock once per batch
 * and hands each record to observeRecord(), which moves the widened bus clock on, counts frames
 * that are no object message, and for object messages updates the sensor's period ring and its
 * cycle in progress; closeCycle() turns that cycle into a CycleSummary when the next start
 * arrives. Readers copy the state with snapshot() and call rows(), which works out each sensor's
 * median period, jitter, rates and cycle evidence, then takes the first verdict that applies.
 */
#include "radar/sensor_health.h"

#include <algorithm>
#include <bit>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <limits>
#include <span>


namespace {

constexpr double kSilentPeriods = 3.0;            // not heard for this many periods: silent
constexpr double kSilentWithoutPeriodUs = 1e6;    // ... or for 1 s while no period is known yet
constexpr double kIrregularJitter = 0.2;          // jitter above this share of the period: irregular
constexpr std::size_t kMinPeriodsForPhases = 10;  // fewer periods tell nothing of phases
constexpr double kPhaseGapShare = 0.1;            // the two groups' medians differ by at least this share of their sum
constexpr double kAlternatingShare = 0.8;         // this share of neighbouring periods lie in different groups

// Percentile p (0 ... 100) of sorted values, interpolated linearly between the closest ranks.
double percentile(std::span<const double> sorted, double p)
{
    if (sorted.empty())
        return 0;
    // For sorted {10, 20, 30, 40} and p = 95, position is 2.85, below 2, above 3, fraction 0.85,
    // giving 38.5. At p = 100, above is clamped to the last index and the fraction is 0.
    const double position = p / 100.0 * static_cast<double>(sorted.size() - 1);
    const auto below = static_cast<std::size_t>(position);
    const std::size_t above = std::min(below + 1, sorted.size() - 1);
    const double fraction = position - static_cast<double>(below);
    return sorted[below] + (sorted[above] - sorted[below]) * fraction;
}

double spread(std::span<const double> sorted)
{
    // This is the jitter figure; it is 0 for a single value or none.
    return percentile(sorted, 95) - percentile(sorted, 5);
}

// The periods, oldest first, and the same sorted; microseconds.
struct Periods {
    std::array<double, kHealthWindow> inOrder{};
    std::array<double, kHealthWindow> sorted{};
    std::size_t count = 0;

    // Only the first `count` entries of both arrays are filled and sorted; the rest stay 0 and are
    // never read through all().
    explicit Periods(const HealthRing<std::uint32_t, kHealthWindow>& ring) : count(ring.count)
    {
        for (std::size_t i = 0; i < count; ++i)
            inOrder[i] = sorted[i] = ring[i];
        std::sort(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(count));
    }
    std::span<const double> all() const { return {sorted.data(), count}; }
};

// Cycle starts of two senders with one period and different phases: the periods alternate between
// a short and a long value (their sum the period). Split the sorted periods at their widest gap
// (each side at least a quarter of them); both sides must be tight around medians well apart, and
// neighbouring periods must mostly fall on different sides.
bool twoInterleavedPhases(const Periods& periods)
{
    const std::size_t n = periods.count;
    if (n < kMinPeriodsForPhases)
        return false;
    // This is n / 4 rounded up. For n = 10, quarter is 3 and split ranges over 3 ... 7, so each
    // side keeps at least three periods. The strict > keeps the first of equally wide gaps.
    const std::size_t quarter = (n + 3) / 4;
    std::size_t split = quarter;
    for (std::size_t i = quarter; i <= n - quarter; ++i)
        if (periods.sorted[i] - periods.sorted[i - 1] > periods.sorted[split] - periods.sorted[split - 1])
            split = i;
    const std::span<const double> low(periods.sorted.data(), split);
    const std::span<const double> high(periods.sorted.data() + split, n - split);
    const double lowMedian = percentile(low, 50);
    const double highMedian = percentile(high, 50);
    const double gap = highMedian - lowMedian;
    // Periods alternating 20 ms and 80 ms give medians 20000 and 80000 µs. The gap of 60000 is
    // above 10 % of their sum (10000) and above twice the spreads (0), so the test goes on to the
    // alternation count.
    if (gap < kPhaseGapShare * (lowMedian + highMedian) || gap <= 2 * std::max(spread(low), spread(high)))
        return false;
    // The midpoint between the two values either side of the split sorts each period, in time
    // order, into the short or the long group. In the 20/80 example every neighbouring pair
    // crosses it, so alternating is n - 1.
    const double threshold = (periods.sorted[split - 1] + periods.sorted[split]) / 2;
    std::size_t alternating = 0;
    for (std::size_t i = 1; i < n; ++i)
        alternating += (periods.inOrder[i - 1] < threshold) != (periods.inOrder[i] < threshold) ? 1 : 0;
    return static_cast<double>(alternating) >= kAlternatingShare * static_cast<double>(n - 1);
}

// What the cycles in the window show, against the median period.
void weighCycles(const SensorHealthState& state, double periodUs, SensorHealthRow& row)
{
    double objects = 0, frames = 0;
    for (std::size_t i = 0; i < state.cycles.count; ++i) {
        objects += state.cycles[i].objects;
        frames += state.cycles[i].frames;
    }
    // This mean is the frame-count yardstick for a long cycle; it stays 0 with no cycles, which
    // turns that test off.
    const double meanFrames = state.cycles.count > 0 ? frames / static_cast<double>(state.cycles.count) : 0;
    for (std::size_t i = 0; i < state.cycles.count; ++i) {
        const CycleSummary& cycle = state.cycles[i];
        // Two cycles merged by a lost start hold the frames of two, whatever the delivery did to
        // the time stamps that measure its length.
        const bool twoCyclesLong = (periodUs > 0 && cycle.lengthUs >= kLongCycle * periodUs)
                                   || (meanFrames > 0 && cycle.frames >= kLongCycle * meanFrames);
        // A cycle with a slot twice counts either as a start missing (when long) or as a repeated
        // slot (when of normal length), never both. With a 50 ms period, a 75 ms or longer cycle
        // is long.
        const bool startMissing = cycle.repeated && twoCyclesLong;
        if (startMissing)
            ++row.startMissingCycles;
        else if (cycle.repeated)
            ++row.repeatedSlotCycles;
        if (cycle.slotMissing)
            ++row.slotMissingCycles;
    }
    row.windowCycles = state.cycles.count;
    row.repeatedSlot = row.repeatedSlotCycles > 0;
    if (state.cycles.count > 0) {
        const auto count = static_cast<double>(state.cycles.count);
        row.meanObjects = objects / count;
        row.framesPerCycle = frames / count;
        // lastObjects comes from the newest cycle in the ring.
        row.lastObjects = state.cycles[state.cycles.count - 1].objects;
    }
}

bool isSilent(const SensorHealthState& state, std::uint64_t now, std::size_t periods, double periodUs)
{
    // A lastHeard later than `now` gives 0 rather than wrapping around.
    const double since = now > state.lastHeard ? static_cast<double>(now - state.lastHeard) : 0.0;
    if (periods == 0)
        return since > kSilentWithoutPeriodUs;
    // With a 20 ms period, three periods are 60 ms, so the 500 ms floor decides. With a 400 ms
    // period, silence starts after 1.2 s.
    return since > std::max(kSilentPeriods * periodUs, static_cast<double>(kSilenceFloorUs));
}

HealthVerdict verdictOf(const SensorHealthRow& row, bool silent, bool lent, std::size_t periods, double jitterUs,
                        double periodUs)
{
    // The checks run in the header's verdict order and the first true one wins. For example, a row
    // with both two phases and missing slots reads TwoSensors.
    if (lent)
        return HealthVerdict::ChannelLent;
    if (silent)
        return HealthVerdict::Silent;
    if (row.twoPhases || row.repeatedSlot)
        return HealthVerdict::TwoSensors;
    if (row.slotMissingCycles > 0 || row.startMissingCycles > 0)
        return HealthVerdict::FramesLost;
    // Irregular needs at least one period; without one, jitter is never compared.
    if (periods > 0 && jitterUs > kIrregularJitter * periodUs)
        return HealthVerdict::Irregular;
    return HealthVerdict::Ok;
}

SensorHealthRow rowOf(int sensor, const SensorHealthState& state, const HealthSnapshot& snapshot, std::uint64_t now)
{
    SensorHealthRow row;
    row.sensor = sensor;
    row.heard = state.heard;
    row.incompleteCycles = state.incompleteCycles;
    row.shortFrames = snapshot.other.shortFrames[sensor - 1];
    // An unheard sensor keeps the defaults: sinceHeardMs -1 and verdict NotHeard. Its short frames
    // and incomplete cycles are still reported.
    if (!state.heard)
        return row;
    // Time goes on at least as far as the bus's newest record, whatever "now" the caller says.
    now = std::max(now, snapshot.latest);
    row.sinceHeardMs = now > state.lastHeard ? static_cast<double>(now - state.lastHeard) / 1000.0 : 0.0;

    const Periods periods(state.periods);
    double sum = 0;
    for (std::size_t i = 0; i < periods.count; ++i)
        sum += periods.inOrder[i];
    if (sum > 0)
        row.cyclesPerSecond = static_cast<double>(periods.count) * 1e6 / sum;
    const double periodUs = percentile(periods.all(), 50);
    const double jitterUs = periods.count > 0 ? spread(periods.all()) : 0;
    row.periodMs = periodUs / 1000.0;
    row.jitterMs = jitterUs / 1000.0;
    weighCycles(state, periodUs, row);
    row.twoPhases = twoInterleavedPhases(periods);
    // Coarse time stamps at very high rates can make the median period 0; the mean never is.
    const double meanPeriodUs = periods.count > 0 ? sum / static_cast<double>(periods.count) : 0;
    // Silence is judged against the longer of the median and mean periods. The jitter test below
    // uses the median alone.
    const bool silent = isSilent(state, now, periods.count, std::max(periodUs, meanPeriodUs));
    row.verdict = verdictOf(row, silent, snapshot.channelLent, periods.count, jitterUs, periodUs);
    return row;
}

void closeCycle(SensorHealthState& state, std::uint64_t lengthUs)
{
    CycleSummary cycle;
    // A length beyond the 32-bit range is clamped rather than wrapped.
    cycle.lengthUs = static_cast<std::uint32_t>(std::min<std::uint64_t>(lengthUs, std::numeric_limits<std::uint32_t>::max()));
    cycle.frames = state.cycleFrames;
    // seenSlots holds one bit per slot, so its set bits are the distinct slots seen.
    cycle.objects = static_cast<std::uint8_t>(std::popcount(state.seenSlots));
    cycle.repeated = state.cycleRepeated;
    // A cycle with a repeat is never marked slotMissing as well. incompleteCycles still counts
    // either kind once.
    cycle.slotMissing = state.cycleOutOfOrder && !state.cycleRepeated;
    state.cycles.push(cycle);
    ++state.closedCycles;
    if (state.cycleRepeated || state.cycleOutOfOrder)
        ++state.incompleteCycles;
}

// Frames on identifiers a sensor or tool uses for something other than object messages.
bool countOtherKnown(const CanRecord& record, OtherFrames& other)
{
    if (record.id == kBestCtReportId) {
        ++other.bestCtReports;
        // A report counts whatever it holds; its second byte is kept as the period only when it
        // has at least two bytes and the first is 0.
        if (record.dataLength >= 2 && record.data[0] == 0)
            other.lastBestCtMs = record.data[1];
        return true;
    }
    if (record.id == kHandshakeId) {
        ++other.handshakes;
        return true;
    }
    // One boot-code identifier per sensor, from the base up to base + kSensorCount - 1.
    if (record.id >= kBootCodeCommandBase && record.id < kBootCodeCommandBase + kSensorCount) {
        ++other.bootCodeCommands;
        return true;
    }
    return false;
}

} // namespace

const char* verdictText(HealthVerdict verdict)
{
    switch (verdict) {
    case HealthVerdict::Ok: return "OK";
    case HealthVerdict::Silent: return "silent";
    case HealthVerdict::TwoSensors: return "two sensors on this ID?";
    case HealthVerdict::FramesLost: return "frames lost?";
    case HealthVerdict::Irregular: return "irregular";
    case HealthVerdict::ChannelLent: return "channel lent";
    // NotHeard falls out of the switch to the empty string below.
    case HealthVerdict::NotHeard: break;
    }
    return "";
}

std::string verdictReason(const SensorHealthRow& row)
{
    char text[200];
    // Formats into the shared buffer. For example, 12 and 100 give "12 cycles with a slot missing
    // in the last 100", and a count of 1 gives the singular "cycle".
    const auto inWindow = [&](std::size_t count, const char* what) {
        std::snprintf(text, sizeof text, "%zu %s %s in the last %zu", count, count == 1 ? "cycle" : "cycles", what,
                      row.windowCycles);
        return std::string(text);
    };
    switch (row.verdict) {
    case HealthVerdict::NotHeard: return "";
    case HealthVerdict::ChannelLent: return "channel lent to the Configuration Tool";
    case HealthVerdict::Silent:
        std::snprintf(text, sizeof text, "not heard for %.0f ms", row.sinceHeardMs);
        return text;
    case HealthVerdict::TwoSensors:
        if (row.twoPhases)
            return "cycle starts in two interleaved phases, as of two senders with one period";
        return inWindow(row.repeatedSlotCycles, "of a normal period with a slot repeated");
    case HealthVerdict::FramesLost: {
        std::string reason;
        if (row.slotMissingCycles > 0)
            reason = inWindow(row.slotMissingCycles, "with a slot missing");
        // When both counts are set, the two phrases are joined with "; ".
        if (row.startMissingCycles > 0)
            reason += (reason.empty() ? "" : "; ") + inWindow(row.startMissingCycles, "with the next cycle start missing");
        return reason;
    }
    case HealthVerdict::Irregular:
        // %% prints a literal percent sign; the 20 matches kIrregularJitter.
        std::snprintf(text, sizeof text, "jitter %.1f ms is above 20 %% of the %.1f ms period", row.jitterMs, row.periodMs);
        return text;
    case HealthVerdict::Ok: return "cycles regular, every slot in order";
    }
    return "";
}

std::array<SensorHealthRow, kSensorCount> HealthSnapshot::rows(std::uint64_t now) const
{
    std::array<SensorHealthRow, kSensorCount> result;
    // Sensor numbers start at 1 and index the arrays at sensor - 1.
    for (int sensor = 1; sensor <= kSensorCount; ++sensor)
        result[sensor - 1] = rowOf(sensor, sensors[sensor - 1], *this, now);
    return result;
}

std::uint64_t HealthSnapshot::liveNow(std::chrono::steady_clock::time_point at) const
{
    // With no record yet, or a clock reading from before the last batch, the newest record's time
    // is returned unchanged. Otherwise, with latest at 5,000,000 µs and 250 ms elapsed, the result
    // is 5,250,000.
    if (!anyRecord || at < latestObservedAt)
        return latest;
    return latest + static_cast<std::uint64_t>(
                        std::chrono::duration_cast<std::chrono::microseconds>(at - latestObservedAt).count());
}

void SensorHealth::observeRecord(const CanRecord& record)
{
    // Every frame moves the bus's clock on, whatever it is.
    const std::uint64_t time = m_time.widen(record.timeStamp);
    m_state.anyRecord = true;
    m_state.latest = m_time.latest();
    OtherFrames& other = m_state.other;
    if (countOtherKnown(record, other))
        return;
    const int sensor = sensorOfId(record.id);
    if (!isValidSensor(sensor)) {
        ++other.foreign;
        return;
    }
    if (!isObjectMessageLength(record.dataLength)) {
        ++other.shortFrames[sensor - 1];
        return;
    }
    SensorHealthState& state = m_state.sensors[sensor - 1];
    state.heard = true;
    // The max keeps an older stamp arriving late from moving lastHeard back.
    state.lastHeard = std::max(state.lastHeard, time);
    ++state.frames;

    if (isCycleStart(record.id)) {
        // The first start gives no period. A start not later than the previous one gives a period
        // of 0, and the period is clamped to 32 bits.
        if (state.cycleStarts > 0) {
            const std::uint64_t period = time > state.lastCycleStart ? time - state.lastCycleStart : 0;
            state.periods.push(static_cast<std::uint32_t>(std::min<std::uint64_t>(period, std::numeric_limits<std::uint32_t>::max())));
            // After the channel comes back, cycleStarts is 0 and inCycle false, so the gap is
            // neither a period nor a closed cycle.
            if (state.inCycle)
                closeCycle(state, period);
        }
        ++state.cycleStarts;
        state.lastCycleStart = time;
        state.inCycle = true;
        state.cycleFrames = 0;
        state.seenSlots = 0;
        state.nextSlot = 0;
        state.cycleOutOfOrder = false;
        state.cycleRepeated = false;
    }
    // Records before the first cycle start belong to no cycle.
    if (!state.inCycle)
        return;
    // The slot is read from the top three bits of data byte 6, so it is 0 ... 7 and its bit fits
    // seenSlots.
    const int slot = (record.data[6] >> 5) & 0x7;
    const auto bit = static_cast<std::uint8_t>(1u << slot);
    // cycleFrames stops at 65535 instead of wrapping.
    if (state.cycleFrames < std::numeric_limits<std::uint16_t>::max())
        ++state.cycleFrames;
    // Slots 0, 1, 1 mark a repeat. Slots 0, 1, 3 mark out of order, because nextSlot was 2 when 3
    // came.
    if (state.seenSlots & bit)
        state.cycleRepeated = true;
    else if (slot != state.nextSlot)
        state.cycleOutOfOrder = true;
    state.seenSlots |= bit;
    // The expected slot follows the one just seen, even an out-of-order one, so 0, 2, 3 flags only
    // the jump to 2.
    state.nextSlot = static_cast<std::uint8_t>(slot + 1);
}

void SensorHealth::observe(const void* records, std::size_t count)
{
    const auto* bytes = static_cast<const unsigned char*>(records);
    // The hand-over time is taken before waiting for the lock; liveNow() measures the time elapsed
    // from it.
    const auto observedAt = std::chrono::steady_clock::now();
    std::lock_guard lock(m_lock);
    for (std::size_t i = 0; i < count; ++i) {
        CanRecord record;
        // Records sit kCanRecordSize bytes apart and are copied into a local before use.
        std::memcpy(&record, bytes + i * kCanRecordSize, sizeof record);
        observeRecord(record);
    }
    // An empty batch leaves the last hand-over time as it was.
    if (count > 0)
        m_state.latestObservedAt = observedAt;
}

HealthSnapshot SensorHealth::snapshot() const
{
    std::lock_guard lock(m_lock);
    return m_state;
}

void SensorHealth::reset()
{
    std::lock_guard lock(m_lock);
    m_state = HealthSnapshot();
    // The clock restarts too, so widening begins afresh with the next record.
    m_time = WideTime();
}

void SensorHealth::setChannelLent(bool lent)
{
    std::lock_guard lock(m_lock);
    m_state.channelLent = lent;
    // Lending keeps every sensor's state. Only the return clears periods and the cycle in
    // progress; the cycle summaries and counters are kept.
    if (lent)
        return;
    for (SensorHealthState& state : m_state.sensors) {
        state.periods.clear();
        state.cycleStarts = 0;
        state.inCycle = false;
    }
}

std::string healthCsv(const std::array<SensorHealthRow, kSensorCount>& rows, const OtherFrames& other)
{
    std::string text;
    for (const char* column : kHealthColumns)
        text += std::string(column) + ",";
    text += "Foreign frames (bus),Other known frames (bus)\n";
    for (const SensorHealthRow& row : rows) {
        char line[320];
        if (!row.heard) {
            // An unheard sensor keeps the same column count: empty figures, its incomplete cycles
            // and short frames, then an empty verdict.
            std::snprintf(line, sizeof line, "%d,no,,,,,,,,%" PRIu64 ",%" PRIu64 ",", row.sensor, row.incompleteCycles,
                          row.shortFrames);
        } else {
            std::snprintf(line, sizeof line, "%d,yes,%.2f,%.2f,%.2f,%d,%.2f,%.2f,%.0f,%" PRIu64 ",%" PRIu64 ",%s",
                          row.sensor, row.cyclesPerSecond, row.periodMs, row.jitterMs, row.lastObjects,
                          row.meanObjects, row.framesPerCycle, row.sinceHeardMs, row.incompleteCycles, row.shortFrames,
                          verdictText(row.verdict));
        }
        text += line;
        // The bus-wide foreign and other known counts are appended to every sensor's line.
        std::snprintf(line, sizeof line, ",%" PRIu64 ",%" PRIu64 "\n", other.foreign, other.known());
        text += line;
    }
    return text;
}

std::string otherKnownFramesText(const OtherFrames& other)
{
    char text[200];
    char lastBestCt[32] = "";
    // The last-period note appears only once a report has given one.
    if (other.lastBestCtMs >= 0)
        std::snprintf(lastBestCt, sizeof lastBestCt, " (last %d ms)", other.lastBestCtMs);
    std::snprintf(text, sizeof text,
                  "Other known frames: best-CT report 0x12C %" PRIu64 "%s, handshake 0x226 %" PRIu64
                  ", boot-code commands 0x150\u20130x158 %" PRIu64,
                  other.bestCtReports, lastBestCt, other.handshakes, other.bootCodeCommands);
    return text;
}
