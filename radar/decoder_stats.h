#pragma once
// DecoderStats: the decoder's counters (records passed over, cycles the displays took), the health
// model it feeds with every batch, and where its log lines go. One per decoding run's owner (the Test Tool's
// acquisition, a tool decoding a log); written by the decoding thread, read by any.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>

#include "protocol/identifiers.h"
#include "radar/decoder_observer.h"
#include "radar/sensor_health.h"

// Records the decoder passed over, each alone, while the rest of its batch went on.
struct SkippedRecords {
    // Shorter than an object message, by sensor digit - 1.
    std::array<std::atomic<std::uint64_t>, kSensorCount> shortFrames{};
    // Sensor digit not 1 ... 9: not a radar record at all.
    std::atomic<std::uint64_t> foreignFrames{0};

    std::uint64_t shortFramesTotal() const;
    void reset();
};

class DecoderStats final : public DecoderObserver {
public:
    using LogSink = std::function<void(const char* line)>;

    // `log`: where log lines go (none: dropped).
    explicit DecoderStats(LogSink log = {});

    void batchArrived(const void* records, std::size_t count) override;
    void foreignRecordSkipped(const CanRecord& record) override;
    void shortRecordSkipped(int sensor, const CanRecord& record) override;
    void cycleShown() override;
    void logLine(const char* line) override;

    const SkippedRecords& skipped() const { return m_skipped; }
    // Cycles the displays took; only grows. Published after the hand-over it counts.
    std::uint64_t cyclesShown() const { return m_cyclesShown.load(std::memory_order_acquire); }
    SensorHealth& health() { return m_health; }
    const SensorHealth& health() const { return m_health; }
    // Skipped records and health model back to nothing seen. Not while a batch is being decoded.
    void reset();

private:
    SensorHealth m_health;
    LogSink m_log;
    SkippedRecords m_skipped;
    std::atomic<std::uint64_t> m_cyclesShown{0};
};
