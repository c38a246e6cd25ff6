#pragma once
// A recorded log loaded for replay: every frame it holds, in file order, with its time relative to
// the first frame. Read through the log library (canlog/: candump -l with or without direction,
// ASC); a bad line is reported with its file and line and skipped, and the rest of the log goes on.
// CAN FD frames, error frames and ASC events are counted, not replayed: no channel result carries
// them as a log holds them.
//
// The whole log is held in memory (about 40 bytes a frame: a million frames take 40 MB), so a
// replay can seek anywhere at once.

#include "canl2/frame.h"
#include "canlog/log_reader.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace canl2 {

struct ReplayFrame {
    std::int64_t time = 0; // microseconds after the log's first frame (never negative, never decreasing)
    int result = 0;        // the CANL2_read_ac result it becomes (canl2::kStdData, kExtRemote, ...)
    Frame frame;
};

struct ReplayLog {
    std::string path;
    std::vector<ReplayFrame> frames;
    std::uint64_t badLines = 0;     // reported and skipped
    std::uint64_t skippedLines = 0; // well formed but not replayed (CAN FD, error frames, ASC events)
    std::vector<std::string> problems; // the first kMaxProblemsKept reports, "<file>:<line>: <what>"
    canlog::LogCounts counts;       // what the reader read and skipped, by kind

    static constexpr std::size_t kMaxProblemsKept = 20;
    std::int64_t duration() const { return frames.empty() ? 0 : frames.back().time; }
};

// Loads the log at path (of `interfaceName` only, unless it is empty); false with error naming the
// file when it cannot be read at all, or is no log (the log library's one line on what it is).
bool loadReplayLog(const std::string& path, ReplayLog& log, std::string& error, const std::string& interfaceName = {});

} // namespace canl2
