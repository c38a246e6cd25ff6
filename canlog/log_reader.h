#pragma once
// Reads a recorded CAN log of any format this house knows, streaming: `candump -l` lines (with or
// without the " R"/" T" direction), the Vector ASC text format (asc_line.h) and PEAK's TRC
// (trc_line.h). The format is told by the first line that is a frame or a header; blank lines, '#'
// and ';' comments are skipped. Compressed and binary logs (gzip, xz, zstd; BLF, pcap) reach it as
// that text through LogSource (log_bytes.h).
//
// Lines are read in large blocks from a byte source (byte_source.h), each within kMaxLogLineBytes,
// so a file that never ends (a pipe) or a huge one is read in bounded memory. A bad line is handed
// out as Malformed with its number and reason, and reading goes on. A file that is no text log at
// all (a BLF or pcap file, binary data, or text of which the first kDetectLines lines are neither
// format) ends with one NotALog message that says what was found and how to convert it, instead of
// one complaint per line; a first line with no end within kMaxLogLineBytes (a device of zeros, a
// binary file) is "binary data" at once. CAN FD frames, error frames and ASC events are read and
// counted, not handed out.

#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>

#include "canlog/byte_source.h"
#include "canlog/compressed_source.h"
#include "canlog/log_frame.h"
#include "canlog/log_lines.h"
#include "canlog/trc_line.h"

namespace canlog {

enum class LogFormat { Unknown, Candump, Asc, Trc };

enum class ReadResult {
    Entry,     // entry() holds a classic data or remote frame
    Malformed, // problemLine() and problem() say which line and why; skipped
    End,
    Failed,    // the file could not be read on: problem() is the system's reason
    NotALog,   // problem() is the one message for the user (without the file name); nothing more follows
};

struct LogCounts {
    std::uint64_t lines = 0;
    std::uint64_t entries = 0;       // frames handed out
    std::uint64_t canFdFrames = 0;
    std::uint64_t errorFrames = 0;
    std::uint64_t otherEvents = 0;   // ASC lines with a time stamp that are no frame
    std::uint64_t malformedLines = 0;
};

// Lines of text that are neither format before the reader gives up on a file.
inline constexpr int kDetectLines = 10;

// Everything a reader needs to go on reading from the start of a line, once the format is known: a
// seek index keeps these for lines of entries, and a reader made from one reads on from there.
struct ReadPoint {
    std::uint64_t offset = 0; // of the line in the file
    long lineNumber = 0;      // of the line before it
    LogFormat format = LogFormat::Unknown;
    bool ascDecimal = false;
    bool ascRelative = false;
    std::int64_t ascStart = 0;
    std::uint64_t ascLastTime = 0;
    TrcLayout trc;
};

class LogReader {
public:
    // `totalBytes`: the file's size for progress, or -1 when unknown (a pipe).
    explicit LogReader(canlog::ByteSource& in, std::int64_t totalBytes = -1);
    explicit LogReader(std::FILE* in, std::int64_t totalBytes = -1);
    // Reads on from `from` (of a reader of the same file); `in` stands at from.offset.
    LogReader(canlog::ByteSource& in, const ReadPoint& from, std::int64_t totalBytes = -1);

    ReadResult next();
    const LogEntry& entry() const { return m_entry; }
    long problemLine() const { return m_problemLine; }
    const std::string& problem() const { return m_problem; }

    LogFormat format() const { return m_format; }
    const LogCounts& counts() const { return m_counts; }
    std::uint64_t bytesRead() const { return m_lines.bytesRead(); }
    std::int64_t totalBytes() const { return m_totalBytes; }
    // Where the line of the last Entry starts, and how to read on from there.
    ReadPoint entryPoint() const;

private:
    struct Problem {
        long line;
        std::string text;
    };

    enum class LineOutcome { Entry, Malformed, Skipped, NotALog };

    LineOutcome readLine(std::string_view text);
    LineOutcome readCandump(std::string_view text);
    LineOutcome readAsc(std::string_view text);
    LineOutcome readTrc(std::string_view text);
    LineOutcome detect(std::string_view text, const char* tooLongReason);
    ReadResult notALog(std::string what);
    ReadResult malformed(long line, std::string text);

    std::unique_ptr<canlog::ByteSource> m_ownSource; // of a stdio stream
    const canlog::ByteSource* m_source;              // says why a read failed
    LogLineReader m_lines;
    std::int64_t m_totalBytes;
    bool m_started = false;
    bool m_done = false;
    LogFormat m_format = LogFormat::Unknown;
    long m_lineNumber = 0;
    LogCounts m_counts;
    LogEntry m_entry;
    bool m_entryWaits = false;     // the line that told the format holds an entry, after the problems
    std::deque<Problem> m_waiting; // lines of text before the format was known
    std::string m_firstUnknown;    // the first of them, for the hint on what the file may be
    long m_problemLine = 0;
    std::string m_problem;
    // ASC state
    bool m_ascDecimal = false;
    bool m_ascRelative = false;
    std::int64_t m_ascStart = 0;
    std::uint64_t m_ascLastTime = 0;  // relative time stamps add up from here
    TrcLayout m_trc;                  // what a TRC header said
    // What of a ReadPoint an entry's line may change, as it was before the line: of the line being
    // read, and of the line of the last entry. (The rest only header lines change.)
    struct LineStart {
        std::uint64_t offset = 0;
        long lineNumber = 0;
        std::uint64_t ascLastTime = 0;
    };
    LineStart m_lineStart;
    LineStart m_entryStart;
};

// A log to read by path; "-" is standard input (left open at the end). Its name is the one for
// messages: the path, or "(standard input)". Read with read(2) in large blocks.
class LogSource {
public:
    LogSource() = default;
    ~LogSource();
    LogSource(const LogSource&) = delete;
    LogSource& operator=(const LogSource&) = delete;

    // False with `error` "<path>: cannot open: <reason>" or "<path>: cannot read: <reason>" (a folder).
    bool open(const std::string& path, std::string& error);
    canlog::ByteSource& bytes() { return *m_bytes; }
    // Reads fail (EINTR) once `flag` is set; one waiting on a silent pipe when a signal comes, or
    // when `wakeFd` becomes readable (see DescriptorSource).
    void giveUpWhen(const std::atomic<bool>& flag, int wakeFd = -1) { m_descriptor->giveUpWhen(flag, wakeFd); }
    int fd() const { return m_fd; }
    const std::string& name() const { return m_name; }
    // The size of a regular file, else -1.
    std::int64_t size() const { return m_size; }
    bool regular() const { return m_regular; }
    // A compressed log (gzip, xz, zstd) reads as its plain content; its size and offsets are unknown.
    Compression compression() const { return m_compression; }

private:
    int m_fd = -1;
    bool m_owned = false;
    bool m_regular = false;
    Compression m_compression = Compression::None;
    canlog::DescriptorSource* m_descriptor = nullptr; // the file's own reads, beneath any decoding
    std::unique_ptr<canlog::ByteSource> m_bytes;
    std::string m_name;
    std::int64_t m_size = -1;
};

// How to say a path in messages: "(standard input)" for "-".
std::string logNameOf(const std::string& path);

// "<name>:<line>: malformed line skipped: <why>" for the line the reader has just skipped.
std::string skippedLineText(const std::string& name, const LogReader& reader);

} // namespace canlog
