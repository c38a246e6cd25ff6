/*
 * Implements the observers the decoder reports to: a do-nothing one shared by all callers, and
 * DecoderStats. DecoderStats forwards each batch to its health model, counts skipped records in
 * relaxed atomics, counts shown cycles with release ordering and passes log lines to an optional
 * sink.
 */
#include "radar/decoder_stats.h"

#include <utility>

namespace {

constexpr auto relaxed = std::memory_order_relaxed;

class NullDecoderObserver final : public DecoderObserver {
public:
    void batchArrived(const void*, std::size_t) override {}
    void foreignRecordSkipped(const CanRecord&) override {}
    void shortRecordSkipped(int, const CanRecord&) override {}
    void cycleShown() override {}
    void logLine(const char*) override {}
};

} // namespace

DecoderObserver& nullDecoderObserver()
{
    // A function-local static is built once on first use, even with several threads calling, and
    // then shared.
    static NullDecoderObserver observer;
    return observer;
}

std::uint64_t SkippedRecords::shortFramesTotal() const
{
    std::uint64_t total = 0;
    for (const auto& count : shortFrames)
        total += count.load(relaxed);
    return total;
}

void SkippedRecords::reset()
{
    for (auto& count : shortFrames)
        count.store(0, relaxed);
    foreignFrames.store(0, relaxed);
}

DecoderStats::DecoderStats(LogSink log) : m_log(std::move(log)) {}

void DecoderStats::batchArrived(const void* records, std::size_t count)
{
    m_health.observe(records, count);
}

void DecoderStats::foreignRecordSkipped(const CanRecord&)
{
    m_skipped.foreignFrames.fetch_add(1, relaxed);
}

void DecoderStats::shortRecordSkipped(int sensor, const CanRecord&)
{
    // The decoder reports short records only after checking the sensor digit, so sensor is 1 ... 9
    // and sensor − 1 indexes the array.
    m_skipped.shortFrames[sensor - 1].fetch_add(1, relaxed);
}

void DecoderStats::cycleShown()
{
    // Release pairs with the acquire load in cyclesShown, so a reader seeing the new count also
    // sees the hand-over before it.
    m_cyclesShown.fetch_add(1, std::memory_order_release);
}

void DecoderStats::logLine(const char* line)
{
    if (m_log)
        m_log(line);
}

void DecoderStats::reset()
{
    // m_cyclesShown is left alone, so it keeps only growing.
    m_skipped.reset();
    m_health.reset();
}
