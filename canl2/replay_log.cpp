#include "canl2/replay_log.h"

#include "canl2/canl2.h"
#include "canlog/log_reader.h"

#include <algorithm>
#include <optional>

namespace canl2 {
namespace {

int resultOf(const canlog::LogFrame& frame)
{
    if (frame.extended)
        return frame.remote ? kExtRemote : kExtData;
    return frame.remote ? kStdRemote : kStdData;
}

void report(ReplayLog& log, long lineNumber, const std::string& what)
{
    ++log.badLines;
    if (log.problems.size() < ReplayLog::kMaxProblemsKept)
        log.problems.push_back(log.path + ":" + std::to_string(lineNumber) + ": " + what);
}

} // namespace

bool loadReplayLog(const std::string& path, ReplayLog& log, std::string& error, const std::string& interfaceName)
{
    log = ReplayLog{};
    log.path = path;
    canlog::LogSource source;
    if (!source.open(path, error))
        return false;
    canlog::LogReader reader(source.bytes(), source.size());
    std::optional<std::int64_t> first;
    std::int64_t previous = 0;
    for (;;) {
        const canlog::ReadResult result = reader.next();
        if (result == canlog::ReadResult::End)
            break;
        if (result == canlog::ReadResult::Failed || result == canlog::ReadResult::NotALog) {
            error = source.name() + ": " + reader.problem();
            return false;
        }
        if (result == canlog::ReadResult::Malformed) {
            report(log, reader.problemLine(), reader.problem());
            continue;
        }
        const canlog::LogEntry& entry = reader.entry();
        if (!interfaceName.empty() && entry.interface != interfaceName)
            continue;
        if (!first)
            first = entry.microseconds;
        // A log keeps its file order; a stamp that goes back in time is held at the one before.
        const std::int64_t time = std::max(previous, entry.microseconds - *first);
        previous = time;
        ReplayFrame frame;
        frame.time = time;
        frame.result = resultOf(entry.frame);
        frame.frame.id = entry.frame.id;
        frame.frame.extended = entry.frame.extended;
        frame.frame.remote = entry.frame.remote;
        frame.frame.dlc = entry.frame.length;
        if (!entry.frame.remote)
            frame.frame.data = entry.frame.data;
        log.frames.push_back(frame);
    }
    log.counts = reader.counts();
    log.skippedLines = log.counts.canFdFrames + log.counts.errorFrames + log.counts.otherEvents;
    return true;
}

} // namespace canl2
