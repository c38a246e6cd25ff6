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
    const double position = p / 100.0 * static_cast<double>(sorted.size() - 1);
    const auto below = static_cast<std::size_t>(position);
    const std::size_t above = std::min(below + 1, sorted.size() - 1);
    const double fraction = position - static_cast<double>(below);
    return sorted[below] + (sorted[above] - sorted[below]) * fraction;
}

double spread(std::span<const double> sorted)
{
    return percentile(sorted, 95) - percentile(sorted, 5);
}

// The periods, oldest first, and the same sorted; microseconds.
struct Periods {
    std::array<double, kHealthWindow> inOrder{};
    std::array<double, kHealthWindow> sorted{};
    std::size_t count = 0;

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
    if (gap < kPhaseGapShare * (lowMedian + highMedian) || gap <= 2 * std::max(spread(low), spread(high)))
        return false;
    const double threshold = (periods.sorted[split - 1] + periods.sorted[split]) / 2;
    std::size_t alternating = 0;
    for (std::size_t i = 1; i < n; ++i)
        alternating += (periods.inOrder[i - 1] < threshold) != (periods.inOrder[i] < threshold) ? 1 : 0;
    return static_cast<double>(alternating) >= kAlternatingShare * static_cast<double>(n - 1);
}

SensorHealthRow rowOf(int sensor, const SensorHealthState& state, std::uint64_t now, std::uint64_t shortFrames)
{
    SensorHealthRow row;
    row.sensor = sensor;
    row.heard = state.heard;
    row.incompleteCycles = state.incompleteCycles;
    row.shortFrames = shortFrames;
    if (!state.heard)
        return row;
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

    if (state.cycles.count > 0) {
        double objects = 0, frames = 0;
        for (std::size_t i = 0; i < state.cycles.count; ++i) {
            const CycleSummary& cycle = state.cycles[i];
            objects += cycle.objects;
            frames += cycle.frames;
            row.repeatedSlot = row.repeatedSlot || cycle.repeated;
        }
        const auto count = static_cast<double>(state.cycles.count);
        row.meanObjects = objects / count;
        row.framesPerCycle = frames / count;
        row.lastObjects = state.cycles[state.cycles.count - 1].objects;
    }
    row.twoPhases = twoInterleavedPhases(periods);

    const double silence = periods.count > 0 ? kSilentPeriods * periodUs : kSilentWithoutPeriodUs;
    if (row.sinceHeardMs * 1000.0 > silence)
        row.verdict = HealthVerdict::Silent;
    else if (row.twoPhases || row.repeatedSlot)
        row.verdict = HealthVerdict::TwoSensors;
    else if (periods.count > 0 && jitterUs > kIrregularJitter * periodUs)
        row.verdict = HealthVerdict::Irregular;
    else
        row.verdict = HealthVerdict::Ok;
    return row;
}

void closeCycle(SensorHealthState& state)
{
    CycleSummary cycle;
    cycle.frames = state.cycleFrames;
    cycle.objects = static_cast<std::uint8_t>(std::popcount(state.seenSlots));
    cycle.repeated = state.cycleRepeated;
    state.cycles.push(cycle);
    ++state.closedCycles;
    if (state.cycleRepeated || state.cycleOutOfOrder)
        ++state.incompleteCycles;
}

} // namespace

const char* verdictText(HealthVerdict verdict)
{
    switch (verdict) {
    case HealthVerdict::Ok: return "OK";
    case HealthVerdict::Silent: return "silent";
    case HealthVerdict::TwoSensors: return "two sensors on this ID?";
    case HealthVerdict::Irregular: return "irregular";
    case HealthVerdict::NotHeard: break;
    }
    return "";
}

std::array<SensorHealthRow, kSensorCount> HealthSnapshot::rows(std::uint64_t now,
                                                               const std::array<std::uint64_t, kSensorCount>& shortFrames) const
{
    std::array<SensorHealthRow, kSensorCount> result;
    for (int sensor = 1; sensor <= kSensorCount; ++sensor)
        result[sensor - 1] = rowOf(sensor, sensors[sensor - 1], now, shortFrames[sensor - 1]);
    return result;
}

std::uint64_t HealthSnapshot::liveNow(std::chrono::steady_clock::time_point at) const
{
    if (!anyRecord || at < latestObservedAt)
        return latest;
    return latest + static_cast<std::uint64_t>(
                        std::chrono::duration_cast<std::chrono::microseconds>(at - latestObservedAt).count());
}

void SensorHealth::observeRecord(const CanRecord& record)
{
    const int sensor = sensorOfId(record.id);
    // Foreign and short frames are the decoder's to count; they are not part of any cycle.
    if (!isValidSensor(sensor) || !isObjectMessageLength(record.dataLength))
        return;
    const std::uint64_t time = m_time.widen(record.timeStamp);
    m_state.anyRecord = true;
    m_state.latest = m_time.latest();
    SensorHealthState& state = m_state.sensors[sensor - 1];
    state.heard = true;
    state.lastHeard = std::max(state.lastHeard, time);
    ++state.frames;

    if (isCycleStart(record.id)) {
        if (state.inCycle)
            closeCycle(state);
        if (state.cycleStarts > 0) {
            const std::uint64_t period = time > state.lastCycleStart ? time - state.lastCycleStart : 0;
            state.periods.push(static_cast<std::uint32_t>(std::min<std::uint64_t>(period, std::numeric_limits<std::uint32_t>::max())));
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
    if (!state.inCycle)
        return;
    const int slot = (record.data[6] >> 5) & 0x7;
    const auto bit = static_cast<std::uint8_t>(1u << slot);
    if (state.cycleFrames < std::numeric_limits<std::uint16_t>::max())
        ++state.cycleFrames;
    if (state.seenSlots & bit)
        state.cycleRepeated = true;
    else if (slot != state.nextSlot)
        state.cycleOutOfOrder = true;
    state.seenSlots |= bit;
    state.nextSlot = static_cast<std::uint8_t>(slot + 1);
}

void SensorHealth::observe(const void* records, std::size_t count)
{
    const auto* bytes = static_cast<const unsigned char*>(records);
    const auto observedAt = std::chrono::steady_clock::now();
    std::lock_guard lock(m_lock);
    for (std::size_t i = 0; i < count; ++i) {
        CanRecord record;
        std::memcpy(&record, bytes + i * kCanRecordSize, sizeof record);
        observeRecord(record);
    }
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
    m_time = WideTime();
}

std::string healthCsv(const std::array<SensorHealthRow, kSensorCount>& rows, std::uint64_t foreignFrames)
{
    std::string text;
    for (const char* column : kHealthColumns)
        text += std::string(column) + ",";
    text += "Foreign frames (bus)\n";
    for (const SensorHealthRow& row : rows) {
        char line[320];
        if (!row.heard) {
            std::snprintf(line, sizeof line, "%d,no,,,,,,,,%" PRIu64 ",%" PRIu64 ",,%" PRIu64 "\n", row.sensor,
                          row.incompleteCycles, row.shortFrames, foreignFrames);
        } else {
            std::snprintf(line, sizeof line,
                          "%d,yes,%.2f,%.2f,%.2f,%d,%.2f,%.2f,%.0f,%" PRIu64 ",%" PRIu64 ",%s,%" PRIu64 "\n", row.sensor,
                          row.cyclesPerSecond, row.periodMs, row.jitterMs, row.lastObjects, row.meanObjects,
                          row.framesPerCycle, row.sinceHeardMs, row.incompleteCycles, row.shortFrames,
                          verdictText(row.verdict), foreignFrames);
        }
        text += line;
    }
    return text;
}
