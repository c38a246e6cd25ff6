#include "tools/decode/decode_log.h"

#include <cstring>

#include "test_tool/radar/cycle_counter.h"
#include "test_tool/radar/decoder.h"
#include "canlog/candump_line.h"
#include "canlog/log_lines.h"

namespace {

constexpr const char* kCsvHeader =
    "time,interface,id,sensor,cycle,objectIndex,radius,angle,x,y,relativeSpeed,signalLevel,"
    "appearanceStatus,spareFlag,triggerEvent,detectionFlag\n";

void writeRow(std::FILE* out, const CandumpLine& line, int cycle, const TargetRecord& t)
{
    std::fprintf(out, "%.*s,%.*s,0x%03X,%d,%d,%u,%.2f,%.2f,%.2f,%.2f,%.2f,%.2f,%u,%u,%u,%u\n",
                 static_cast<int>(line.time.size()), line.time.data(),
                 static_cast<int>(line.interface.size()), line.interface.data(),
                 line.record.id, sensorOfId(line.record.id), cycle, unsigned{t.objectIndex}, t.radius, t.angle,
                 t.x, t.y, t.relativeSpeed, t.signalLevel, unsigned{t.appearanceStatus}, unsigned{t.spareFlag},
                 unsigned{t.triggerEvent}, unsigned{t.detectionFlag});
}

} // namespace

int decodeLog(std::FILE* in, const char* name, std::FILE* out, std::FILE* err)
{
    std::fputs(kCsvHeader, out);
    CycleCounter cycles;
    bool someMalformed = false;
    unsigned long shortFrames = 0;
    unsigned long rows = 0;
    LogLineReader reader(in);
    long lineNumber = 0;
    LogLine read;
    while ((read = reader.next()) != LogLine::End && read != LogLine::Failed) {
        ++lineNumber;
        if (read == LogLine::TooLong) {
            std::fprintf(err, "%s:%ld: malformed line skipped: %s\n", name, lineNumber,
                         LogLineReader::tooLongText().c_str());
            someMalformed = true;
            continue;
        }
        const CandumpLine line = parseCandumpLine(reader.line());
        if (line.kind == CandumpLineKind::Malformed) {
            std::fprintf(err, "%s:%ld: malformed line skipped: %s\n", name, lineNumber, line.error.c_str());
            someMalformed = true;
            continue;
        }
        if (line.kind != CandumpLineKind::StandardDataFrame)
            continue;
        if (!isValidSensor(sensorOfId(line.record.id)))
            continue; // sensor digit not 1 ... 9: not a radar record
        if (!isObjectMessageLength(line.record.dataLength)) {
            ++shortFrames; // e.g. the best-CT report 0x12C: not an object of sensor 2
            continue;
        }
        const int cycle = cycles.cycleOf(line.record.id);
        writeRow(out, line, cycle, DecodeRecord(canRecordOf(line.record, 0)));
        ++rows;
    }
    if (shortFrames != 0)
        std::fprintf(err, "%s: %lu %s shorter than %d data bytes skipped: not object messages\n", name,
                     shortFrames, shortFrames == 1 ? "frame" : "frames", int{kObjectMessageLength});
    if (read == LogLine::Failed) {
        std::fprintf(err, "%s:%ld: cannot read: %s\n", name, lineNumber + 1, std::strerror(reader.error()));
        return kDecodeUnreadable;
    }
    if (rows == 0) {
        std::fprintf(err, "%s: no radar record decoded\n", name);
        return kDecodeNothingDecoded;
    }
    return someMalformed ? kDecodeSomeMalformed : kDecodeAllRead;
}
