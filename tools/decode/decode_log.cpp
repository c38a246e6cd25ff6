/*
 * Reads the log one entry at a time through a LogReader and drops every frame that is not a
 * standard data frame from a sensor 1 to 9 ID with an object message's length. Each kept frame
 * becomes one CSV row, tagged with the cycle the CycleCounter gives for its ID. Progress on err is
 * refreshed after each read and cleared before any message, so the two never share a line. A
 * NotALog or Failed result ends the loop early. The status then depends on why the loop ended, how
 * many rows were written and whether malformed lines were met.
 */
#include "tools/decode/decode_log.h"

#include "canlog/log_reader.h"
#include "canlog/read_progress.h"
#include "radar/cycle_counter.h"
#include "radar/decoder.h"
#include "tools/decode/row_formatter.h"

namespace {

constexpr const char* kCsvHeader =
    "time,interface,id,sensor,cycle,objectIndex,radius,angle,x,y,relativeSpeed,signalLevel,"
    "appearanceStatus,spareFlag,triggerEvent,detectionFlag\n";

} // namespace

int decodeLog(canlog::ByteSource& in, const char* name, std::FILE* out, std::FILE* err, std::int64_t totalBytes)
{
    // No header for a file that is no log at all: its one message says everything.
    bool headerWritten = false;
    // Writes the header at most once. It goes out before the first row, or after the loop for a
    // readable log with no rows, so only a file found to be no log gets no header at all.
    const auto writeHeader = [&] {
        if (!headerWritten)
            std::fputs(kCsvHeader, out);
        headerWritten = true;
    };
    RowFormatter rows(out);
    unsigned long rowCount = 0;
    CycleCounter cycles;
    unsigned long shortFrames = 0;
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
        // Frames with a sensor ID but too short are only counted, so they are reported in one line
        // after the loop. They never become rows and never lower the status.
        if (!isObjectMessageLength(entry.frame.length)) {
            ++shortFrames; // e.g. the best-CT report 0x12C: not an object of sensor 2
            continue;
        }
        // Only frames that become rows reach the cycle counter, since every filter above comes
        // first.
        const int cycle = cycles.cycleOf(entry.frame.id);
        writeHeader();
        rows.add(entry, cycle);
        ++rowCount;
    }
    // Clears the progress line before the short-frame count and the final messages are written to
    // err.
    progress.clear();
    rows.finish();
    if (shortFrames != 0)
        std::fprintf(err, "kelvanore-decode: %s: %lu %s shorter than %d data bytes skipped: not object messages\n", name,
                     shortFrames, shortFrames == 1 ? "frame" : "frames", int{kObjectMessageLength});
    // NotALog is checked before the header is written, so a file that is no log produces one
    // message and no CSV at all.
    if (read == canlog::ReadResult::NotALog) {
        std::fprintf(err, "kelvanore-decode: %s: %s\n", name, reader.problem().c_str());
        return kDecodeNotALog;
    }
    writeHeader();
    if (read == canlog::ReadResult::Failed) {
        std::fprintf(err, "kelvanore-decode: %s:%ld: cannot read: %s\n", name, reader.problemLine(), reader.problem().c_str());
        return kDecodeUnreadable;
    }
    if (rowCount == 0) {
        std::fprintf(err, "kelvanore-decode: %s: no radar record decoded\n", name);
        return kDecodeNothingDecoded;
    }
    // Malformed lines only change the result when everything else worked. For example, a log with
    // rows and one bad line returns kDecodeSomeMalformed, not kDecodeAllRead.
    return reader.counts().malformedLines > 0 ? kDecodeSomeMalformed : kDecodeAllRead;
}
