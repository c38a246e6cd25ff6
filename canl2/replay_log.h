#pragma once
// A recorded log opened for replay, and its frames read in order from any place in it.
//
// A replay never holds the log in memory: frames are read from the file as they are wanted, in
// large blocks, through the log library (canlog/: candump -l with or without direction, ASC). The
// open looks at the start of the file only (what it is, its first frame), so it takes the same
// short time for a log of any length. The log must be a regular file: a FIFO or a device (which
// may never end, or never answer) is refused with its name. A bad line is counted and skipped, and
// the rest of the log goes on. CAN FD frames, error frames and ASC events are counted, not
// replayed: no channel result carries them as a log holds them.

#include "canl2/frame.h"
#include "canlog/log_reader.h"
#include "platform/unique_fd.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace canl2 {

struct ReplayFrame {
    std::int64_t time = 0; // microseconds after the log's first frame (never negative, never decreasing)
    int result = 0;        // the CANL2_read_ac result it becomes (canl2::kStdData, kExtRemote, ...)
    Frame frame;
};

// An open log file, shared by everything that reads it (each reader at its own place with pread).
struct ReplayFile {
    std::string path;
    platform::UniqueFd fd;
    std::uint64_t size = 0; // at the open
};

// Opens the log at path and reads its start: false with error naming the file when it cannot be
// opened, is no regular file, or is no log (a BLF file: the log library's one line on how to
// convert it; binary data: said within its first 64 KiB).
std::shared_ptr<const ReplayFile> openReplayFile(const std::string& path, std::string& error);

// Where a stream stands before a frame: enough to read on from there without the frames before.
struct StreamPoint {
    canlog::ReadPoint read;
    std::size_t frameIndex = 0;  // of the frame at read.offset
    std::int64_t lastTime = 0;   // of the frame before (times never go back behind it)
    std::int64_t firstMicros = 0; // the log's first frame's stamp
    bool firstKnown = false;
};

// The frames of a replay file from a point on, in file order.
class ReplayStream {
public:
    // A bad line's number and reason, as the log library words them.
    using ProblemHandler = std::function<void(long line, const std::string& what)>;

    explicit ReplayStream(std::shared_ptr<const ReplayFile> file, const StreamPoint& from = {},
                          ProblemHandler onProblem = {});

    enum class Next { Frame, End, Failed };
    // Failed: problem() says why (the file cannot be read on).
    Next next(ReplayFrame& frame);
    // Where the stream stood before the frame next() gave last.
    const StreamPoint& pointOfLast() const { return m_pointOfLast; }
    std::size_t nextIndex() const { return m_point.frameIndex; }
    std::uint64_t badLines() const { return m_badLines; }
    std::uint64_t skippedLines() const; // well formed but not replayed (CAN FD, error frames, ASC events)
    std::uint64_t bytesRead() const { return m_reader.bytesRead(); }
    const std::string& problem() const { return m_problem; }

private:
    std::shared_ptr<const ReplayFile> m_file;
    canlog::DescriptorSource m_source;
    canlog::LogReader m_reader;
    ProblemHandler m_onProblem;
    StreamPoint m_point;
    StreamPoint m_pointOfLast;
    std::uint64_t m_badLines = 0;
    std::string m_problem;
};

} // namespace canl2
