#include "tools/snapshot/log_replay.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "test_tool/radar/decoder.h"
#include "canlog/candump_line.h"
#include "canlog/log_lines.h"

std::uint32_t canTimeStampOf(std::string_view time)
{
    std::uint64_t microseconds = 0;
    int fractionDigits = -1; // -1 until the point
    for (char c : time) {
        if (c == '.') {
            fractionDigits = 0;
            continue;
        }
        if (c < '0' || c > '9')
            break;
        if (fractionDigits >= 6)
            continue; // finer than a microsecond
        microseconds = microseconds * 10 + static_cast<std::uint64_t>(c - '0');
        if (fractionDigits >= 0)
            ++fractionDigits;
    }
    for (int digits = fractionDigits < 0 ? 0 : fractionDigits; digits < 6; ++digits)
        microseconds *= 10;
    return static_cast<std::uint32_t>(microseconds);
}

namespace {

class BatchFeeder {
public:
    BatchFeeder(DisplayInterface& displays, const std::function<void()>& beforeFirstRadarBatch)
        : m_displays(displays), m_beforeFirstRadarBatch(beforeFirstRadarBatch)
    {
        m_batch.reserve(kBatchRecords);
    }

    void add(const CanRecord& record)
    {
        // As the Test Tool's reader: every frame goes to the decoder, only object messages mark sensors.
        const bool objectMessage = isObjectMessageLength(record.dataLength);
        if (objectMessage)
            SensorTable::instance().MarkReceived(record.id);
        m_holdsRadarFrame = m_holdsRadarFrame || (objectMessage && isValidSensor(sensorOfId(record.id)));
        m_batch.push_back(record);
        if (m_batch.size() == kBatchRecords)
            flush();
    }

    void flush()
    {
        if (m_batch.empty())
            return;
        if (m_holdsRadarFrame && !m_radarSeen) {
            m_radarSeen = true;
            if (m_beforeFirstRadarBatch)
                m_beforeFirstRadarBatch();
        }
        ProcessPkt(m_batch.data(), m_batch.size() * kCanRecordSize, m_displays);
        m_batch.clear();
        m_holdsRadarFrame = false;
    }

private:
    DisplayInterface& m_displays;
    const std::function<void()>& m_beforeFirstRadarBatch;
    std::vector<CanRecord> m_batch;
    bool m_holdsRadarFrame = false;
    bool m_radarSeen = false;
};

} // namespace

ReplayReport replayLog(std::FILE* in, const std::string& name, std::FILE* err, DisplayInterface& displays,
                       const std::function<void()>& beforeFirstRadarBatch)
{
    ReplayReport report;
    BatchFeeder feeder(displays, beforeFirstRadarBatch);
    LogLineReader reader(in);
    LogLine read;
    while ((read = reader.next()) != LogLine::End && read != LogLine::Failed) {
        ++report.lines;
        if (read == LogLine::TooLong) {
            std::fprintf(err, "%s:%ld: malformed line skipped: %s\n", name.c_str(), report.lines,
                         LogLineReader::tooLongText().c_str());
            ++report.malformedLines;
            continue;
        }
        CandumpLine line = parseCandumpLine(reader.line());
        if (line.kind == CandumpLineKind::Malformed) {
            std::fprintf(err, "%s:%ld: malformed line skipped: %s\n", name.c_str(), report.lines, line.error.c_str());
            ++report.malformedLines;
            continue;
        }
        if (line.kind != CandumpLineKind::StandardDataFrame)
            continue;
        feeder.add(canRecordOf(line.record, canTimeStampOf(line.time)));
        ++report.records;
        if (isObjectMessageLength(line.record.dataLength) && isValidSensor(sensorOfId(line.record.id)))
            ++report.radarRecords;
    }
    if (read == LogLine::Failed) {
        report.readFailed = true;
        report.readError = std::strerror(reader.error());
    }
    feeder.flush();
    return report;
}
