/*
 * Reads a candump-style log line by line and passes its standard data frames to the decoder in
 * batches, as the Test Tool does, while counting lines, records, radar records and malformed lines
 * for a ReplayReport. BatchFeeder groups CanRecords up to kBatchRecords and hands each full group
 * to ProcessPkt. It calls an optional hook once, just before the first batch that holds a radar
 * object message is processed.
 */
#include "tools/snapshot/log_replay.h"

#include <vector>

#include "radar/decoder.h"
#include "tools/common/log_record.h"
#include "canlog/candump_line.h"
#include "canlog/log_reader.h"
#include "canlog/read_progress.h"

std::uint32_t canTimeStampOf(std::string_view time)
{
    // Keeps only the low 32 bits of the microsecond time, so stamps wrap about every 71.6 minutes
    // of log time.
    return static_cast<std::uint32_t>(candumpMicroseconds(time));
}

namespace {

class BatchFeeder {
public:
    // Only a reference to the hook is kept, so the std::function must outlive the feeder, as it
    // does in replayLog.
    BatchFeeder(DisplayInterface& displays, DecoderObserver& observer, const std::function<void()>& beforeFirstRadarBatch)
        : m_displays(displays), m_observer(observer), m_beforeFirstRadarBatch(beforeFirstRadarBatch)
    {
        m_batch.reserve(kBatchRecords);
    }

    void add(const CanRecord& record)
    {
        // As the Test Tool's reader: every frame goes to the decoder, only object messages mark sensors.
        const bool objectMessage = isObjectMessageLength(record.dataLength);
        if (objectMessage)
            SensorTable::instance().MarkReceived(record.id);
        // Records whether the current batch holds an object message from a valid sensor, which
        // flush() uses to run the hook at the right batch.
        m_holdsRadarFrame = m_holdsRadarFrame || (objectMessage && isValidSensor(sensorOfId(record.id)));
        m_batch.push_back(record);
        if (m_batch.size() == kBatchRecords)
            flush();
    }

    void flush()
    {
        if (m_batch.empty())
            return;
        // The hook runs before ProcessPkt sees the batch, so whatever it sets up is in place for
        // the first radar frame.
        if (m_holdsRadarFrame && !m_radarSeen) {
            m_radarSeen = true;
            if (m_beforeFirstRadarBatch)
                m_beforeFirstRadarBatch();
        }
        // ProcessPkt takes a byte length, so the record count is scaled by kCanRecordSize.
        ProcessPkt(m_batch.data(), m_batch.size() * kCanRecordSize, m_displays, m_observer);
        m_batch.clear();
        m_holdsRadarFrame = false;
    }

private:
    DisplayInterface& m_displays;
    DecoderObserver& m_observer;
    const std::function<void()>& m_beforeFirstRadarBatch;
    std::vector<CanRecord> m_batch;
    bool m_holdsRadarFrame = false;
    bool m_radarSeen = false;
};

} // namespace

ReplayReport replayLog(canlog::ByteSource& in, const std::string& name, std::FILE* err, DisplayInterface& displays,
                       DecoderObserver& observer,
                       const std::function<void()>& beforeFirstRadarBatch, std::int64_t totalBytes)
{
    ReplayReport report;
    BatchFeeder feeder(displays, observer, beforeFirstRadarBatch);
    canlog::LogReader reader(in, totalBytes);
    canlog::ReadProgress progress(err, name);
    canlog::ReadResult read;
    // Malformed lines are skipped and counted, while NotALog and Failed end the read. Records
    // already batched are still flushed after the loop.
    while ((read = reader.next()) != canlog::ReadResult::End) {
        progress.update(reader);
        if (read == canlog::ReadResult::Malformed) {
            // The progress line is cleared first so the skipped-line message starts on a line of
            // its own.
            progress.clear();
            std::fprintf(err, "kelvanore-snapshot: %s\n", canlog::skippedLineText(name, reader).c_str());
            ++report.malformedLines;
            continue;
        }
        if (read == canlog::ReadResult::NotALog) {
            report.notALog = reader.problem();
            break;
        }
        if (read == canlog::ReadResult::Failed) {
            report.readFailed = true;
            report.readError = reader.problem();
            break;
        }
        // Frames that isStandardData rejects reach neither the decoder nor any of the counts.
        if (!canlog::isStandardData(reader.entry().frame))
            continue;
        const canlog::LogFrame& frame = reader.entry().frame;
        feeder.add(canRecordOf(canlog::loggedFrameOf(frame), static_cast<std::uint32_t>(reader.entry().microseconds)));
        ++report.records;
        if (isObjectMessageLength(frame.length) && isValidSensor(sensorOfId(frame.id)))
            ++report.radarRecords;
    }
    progress.clear();
    report.lines = static_cast<long>(reader.counts().lines);
    // Sends the last, partly filled batch; without this the tail of the log would never be
    // decoded.
    feeder.flush();
    return report;
}
