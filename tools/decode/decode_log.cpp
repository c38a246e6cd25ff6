#include "tools/decode/decode_log.h"

#include "canlog/log_reader.h"
#include "canlog/read_progress.h"
#include "radar/cycle_counter.h"
#include "radar/decoder.h"
#include "tools/common/log_record.h"

namespace {

constexpr const char* kCsvHeader =
    "time,interface,id,sensor,cycle,objectIndex,radius,angle,x,y,relativeSpeed,signalLevel,"
    "appearanceStatus,spareFlag,triggerEvent,detectionFlag\n";

void writeRow(std::FILE* out, const canlog::LogEntry& entry, int cycle, const TargetRecord& t)
{
    std::fprintf(out, "%s,%s,0x%03X,%d,%d,%u,%.2f,%.2f,%.2f,%.2f,%.2f,%.2f,%u,%u,%u,%u\n", entry.time.c_str(),
                 entry.interface.c_str(), entry.frame.id, sensorOfId(entry.frame.id), cycle, unsigned{t.objectIndex},
                 t.radius, t.angle, t.x, t.y, t.relativeSpeed, t.signalLevel, unsigned{t.appearanceStatus},
                 unsigned{t.spareFlag}, unsigned{t.triggerEvent}, unsigned{t.detectionFlag});
}

} // namespace

int decodeLog(std::FILE* in, const char* name, std::FILE* out, std::FILE* err, std::int64_t totalBytes)
{
    // No header for a file that is no log at all: its one message says everything.
    bool headerWritten = false;
    const auto writeHeader = [&] {
        if (!headerWritten)
            std::fputs(kCsvHeader, out);
        headerWritten = true;
    };
    CycleCounter cycles;
    unsigned long shortFrames = 0;
    unsigned long rows = 0;
    canlog::LogReader reader(in, totalBytes);
    canlog::ReadProgress progress(err, name);
    canlog::ReadResult read;
    while ((read = reader.next()) != canlog::ReadResult::End) {
        progress.update(reader);
        if (read == canlog::ReadResult::Malformed) {
            progress.clear();
            std::fprintf(err, "kelvanore-decode: %s\n", canlog::skippedLineText(name, reader).c_str());
            continue;
        }
        if (read == canlog::ReadResult::NotALog || read == canlog::ReadResult::Failed)
            break;
        const canlog::LogEntry& entry = reader.entry();
        if (!canlog::isStandardData(entry.frame))
            continue; // remote and extended frames are never radar records
        if (!isValidSensor(sensorOfId(entry.frame.id)))
            continue; // sensor digit not 1 ... 9: not a radar record
        if (!isObjectMessageLength(entry.frame.length)) {
            ++shortFrames; // e.g. the best-CT report 0x12C: not an object of sensor 2
            continue;
        }
        const int cycle = cycles.cycleOf(entry.frame.id);
        writeHeader();
        writeRow(out, entry, cycle, DecodeRecord(canRecordOf(canlog::loggedFrameOf(entry.frame), 0)));
        ++rows;
    }
    progress.clear();
    if (shortFrames != 0)
        std::fprintf(err, "kelvanore-decode: %s: %lu %s shorter than %d data bytes skipped: not object messages\n", name,
                     shortFrames, shortFrames == 1 ? "frame" : "frames", int{kObjectMessageLength});
    if (read == canlog::ReadResult::NotALog) {
        std::fprintf(err, "kelvanore-decode: %s: %s\n", name, reader.problem().c_str());
        return kDecodeNotALog;
    }
    writeHeader();
    if (read == canlog::ReadResult::Failed) {
        std::fprintf(err, "kelvanore-decode: %s:%ld: cannot read: %s\n", name, reader.problemLine(), reader.problem().c_str());
        return kDecodeUnreadable;
    }
    if (rows == 0) {
        std::fprintf(err, "kelvanore-decode: %s: no radar record decoded\n", name);
        return kDecodeNothingDecoded;
    }
    return reader.counts().malformedLines > 0 ? kDecodeSomeMalformed : kDecodeAllRead;
}
