/*
 * Turns the lines of a LogLineReader into frames: next() first rejects known binary starts, then
 * detect() tells the format from the first line that is a frame or header, holding text lines that
 * fit no format in m_waiting, and afterwards readLine() sends each line to the parser of that
 * format. Problems held during detection are handed out one per next() once the format is known,
 * before the entry of the line that told it. LogSource opens a path and puts decoding of
 * compressed and binary logs behind its bytes.
 */
#include "canlog/log_reader.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "canlog/asc_line.h"
#include "canlog/seconds_text.h"
#include "canlog/candump_line.h"
#include "canlog/log_bytes.h"
#include "canlog/log_hints.h"

namespace canlog {

namespace {

// Of the first line of text that is neither format, what is kept to say what the file may be.
constexpr std::size_t kHintLineBytes = 200;


// What binary formats start with, for the one message about them.
const char* binaryFormatOf(std::string_view start)
{
    if (start.starts_with("LOGG"))
        return "a BLF log (binary, starts with \"LOGG\")";
    if (start.starts_with("\xD4\xC3\xB2\xA1") || start.starts_with("\xA1\xB2\xC3\xD4")
        || start.starts_with("\x4D\x3C\xB2\xA1") || start.starts_with("\xA1\xB2\x3C\x4D"))
        return "a pcap capture (binary)";
    if (start.starts_with("\x0A\x0D\x0D\x0A"))
        return "a pcapng capture (binary)";
    return nullptr;
}

// The first byte no text log holds (NUL and other control characters), or -1.
int binaryByteIn(std::string_view text)
{
    // Tab, carriage return, line feed and form feed pass, and so do bytes from 0x80 up, so UTF-8
    // text is not taken for binary data; the byte returned, 0 to 255, goes into the message.
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\t' && c != '\r' && c != '\n' && c != '\f') || byte == 0x7F)
            return byte;
    }
    return -1;
}

std::string secondsText(std::int64_t microseconds)
{
    // formatSeconds writes into the fixed buffer and returns the length it used.
    char text[kSecondsTextSize];
    return std::string(text, static_cast<std::size_t>(formatSeconds(text, microseconds)));
}

} // namespace

LogReader::LogReader(canlog::ByteSource& in, std::int64_t totalBytes)
    : m_source(&in), m_lines(in), m_totalBytes(totalBytes)
{
}

// m_ownSource is declared before m_source and m_lines, so the stdio source exists when they take
// it.
LogReader::LogReader(std::FILE* in, std::int64_t totalBytes)
    : m_ownSource(std::make_unique<StdioSource>(in)), m_source(m_ownSource.get()), m_lines(*m_ownSource),
      m_totalBytes(totalBytes)
{
}

// m_started is set so the binary checks, which peek at the start of the file, are not made
// mid-file; format and header state come from the point, so no detection takes place.
LogReader::LogReader(canlog::ByteSource& in, const ReadPoint& from, std::int64_t totalBytes)
    : m_source(&in), m_lines(in, from.offset), m_totalBytes(totalBytes), m_started(true), m_format(from.format),
      m_lineNumber(from.lineNumber), m_ascDecimal(from.ascDecimal), m_ascRelative(from.ascRelative),
      m_ascStart(from.ascStart), m_ascLastTime(from.ascLastTime), m_trc(from.trc)
{
}

ReadResult LogReader::malformed(long line, std::string text)
{
    ++m_counts.malformedLines;
    m_problemLine = line;
    m_problem = std::move(text);
    return ReadResult::Malformed;
}

ReadResult LogReader::notALog(std::string what)
{
    // Everything that could still be handed out is dropped, so each next() after this returns End;
    // problemLine() is 0 because the message is of the file, not of a line.
    m_done = true;
    m_waiting.clear();
    m_entryWaits = false;
    m_problemLine = 0;
    // With no unrecognised line m_firstUnknown is empty and howToConvert gives the general advice.
    m_problem = what + ", not a CAN log this program reads (candump -l, ASC, TRC, BLF, pcap): " + howToConvert(m_firstUnknown);
    return ReadResult::NotALog;
}

ReadPoint LogReader::entryPoint() const
{
    // Offset, line number and ASC time are those before the entry's line, so a reader made from
    // the point reads that line again and adds its relative time to the same base.
    return {m_entryStart.offset, m_entryStart.lineNumber, m_format, m_ascDecimal, m_ascRelative, m_ascStart,
            m_entryStart.ascLastTime, m_trc};
}

ReadResult LogReader::next()
{
    if (!m_started) {
        m_started = true;
        // Four bytes are enough for binaryFormatOf; the second peek reads on to eight for
        // binaryKindOf. Both run once, on the first call.
        if (const char* binary = binaryFormatOf(m_lines.peek(4)))
            return notALog(binary);
        if (const std::string binary = binaryKindOf(m_lines.peek(8)); !binary.empty())
            return notALog(binary);
    }
    for (;;) {
        // Held problems wait while the format is unknown; once it is known they go out first, in
        // line order, then the entry that told it.
        if (!m_waiting.empty() && m_format != LogFormat::Unknown) {
            Problem problem = std::move(m_waiting.front());
            m_waiting.pop_front();
            return malformed(problem.line, std::move(problem.text));
        }
        if (m_entryWaits) {
            m_entryWaits = false;
            ++m_counts.entries;
            return ReadResult::Entry;
        }
        if (m_done)
            return ReadResult::End;

        const LogLine read = m_lines.next();
        if (read == LogLine::End) {
            // A file whose held lines never told a format is NotALog; an empty file, or one of
            // only blank or comment lines, just ends.
            if (m_format == LogFormat::Unknown && !m_waiting.empty())
                return notALog("no line of it is a CAN frame or a log header");
            m_done = true;
            return ReadResult::End;
        }
        if (read == LogLine::Failed) {
            m_done = true;
            // The line that could not be read is the one after the last counted.
            m_problemLine = m_lineNumber + 1;
            m_problem = m_source->failureText(m_lines.error());
            return ReadResult::Failed;
        }
        // Saved before the count goes up, because a ReadPoint keeps the number of the line before.
        m_lineStart = {m_lines.lineOffset(), m_lineNumber, m_ascLastTime};
        ++m_lineNumber;
        ++m_counts.lines;
        std::string_view text = m_lines.line();
        // A byte-order mark some editors put before the first line is no part of it.
        if (m_lineNumber == 1 && text.starts_with("\xEF\xBB\xBF"))
            text.remove_prefix(3);
        LineOutcome outcome;
        if (m_format == LogFormat::Unknown) {
            // During detection a too-long line reaches detect() with a non-null reason, so it
            // counts as unrecognised text or binary data instead of being Malformed at once.
            outcome = detect(text, read == LogLine::TooLong ? "" : nullptr);
        } else if (read == LogLine::TooLong) {
            return malformed(m_lineNumber, LogLineReader::tooLongText());
        } else {
            outcome = readLine(text);
        }
        switch (outcome) {
        case LineOutcome::Entry:
            m_entryStart = m_lineStart;
            m_entryWaits = true;
            break;
        case LineOutcome::Malformed:
            // While the format is unknown detect() has already queued the problem in m_waiting; it
            // is handed out later.
            if (m_format != LogFormat::Unknown)
                return malformed(m_lineNumber, m_problem);
            break;
        case LineOutcome::NotALog:
            return ReadResult::NotALog;
        case LineOutcome::Skipped:
            break;
        }
    }
}

LogReader::LineOutcome LogReader::detect(std::string_view text, const char* tooLongReason)
{
    // Checked on every line before the format is known, so a control byte on any of them ends the
    // reading as binary data, naming that line.
    const int binary = binaryByteIn(text);
    if (binary >= 0) {
        char what[96];
        std::snprintf(what, sizeof what, "binary data (byte 0x%02X on line %ld)", binary, m_lineNumber);
        notALog(what);
        return LineOutcome::NotALog;
    }
    // A first line with no end within kMaxLogLineBytes is binary at once: "binary data (no line
    // end in its first 64 KiB)".
    if (tooLongReason != nullptr && m_lineNumber == 1) {
        notALog("binary data (no line end in its first " + std::to_string(kMaxLogLineBytes / 1024) + " KiB)");
        return LineOutcome::NotALog;
    }
    if (tooLongReason == nullptr) {
        const CandumpLine candump = parseCandumpLine(text);
        // Blank and comment lines neither tell the format nor count toward kDetectLines.
        if (candump.kind != CandumpLineKind::Malformed && candump.content == CandumpContent::Nothing)
            return LineOutcome::Skipped; // blank or a comment: no hint yet
        // Formats are tried in this order, candump first; the first that accepts the line fixes
        // m_format for the rest of the file and reads that same line at once.
        if (candump.kind != CandumpLineKind::Malformed) {
            m_format = LogFormat::Candump;
            return readCandump(text);
        }
        if (looksLikeAsc(text)) {
            m_format = LogFormat::Asc;
            return readAsc(text);
        }
        if (looksLikeTrc(text)) {
            m_format = LogFormat::Trc;
            return readTrc(text);
        }
        if (text.starts_with(';'))
            return LineOutcome::Skipped; // a TRC comment: its header runs longer than the detection

        if (m_waiting.empty())
            m_firstUnknown.assign(text.substr(0, kHintLineBytes));
        // The reason kept is the candump parser's, whichever format was tried last.
        m_waiting.push_back({m_lineNumber, candump.error});
    } else {
        m_waiting.push_back({m_lineNumber, LogLineReader::tooLongText()});
    }
    // Example: with kDetectLines at 10, the tenth held line ends the reading as NotALog; until
    // then each returns Malformed and waits.
    if (m_waiting.size() >= static_cast<std::size_t>(kDetectLines)) {
        notALog("text of which the first " + std::to_string(kDetectLines)
                + " lines are neither candump -l, ASC nor TRC lines");
        return LineOutcome::NotALog;
    }
    return LineOutcome::Malformed;
}

LogReader::LineOutcome LogReader::readLine(std::string_view text)
{
    switch (m_format) {
    case LogFormat::Asc: return readAsc(text);
    case LogFormat::Trc: return readTrc(text);
    // The default covers Candump; readLine runs only once detection has set a format.
    default: return readCandump(text);
    }
}

LogReader::LineOutcome LogReader::readCandump(std::string_view text)
{
    const CandumpLine line = parseCandumpLine(text);
    if (line.kind == CandumpLineKind::Malformed) {
        m_problem = line.error;
        return LineOutcome::Malformed;
    }
    switch (line.content) {
    case CandumpContent::Nothing:
        return LineOutcome::Skipped;
    case CandumpContent::CanFd:
        ++m_counts.canFdFrames;
        return LineOutcome::Skipped;
    case CandumpContent::ErrorFrame:
        ++m_counts.errorFrames;
        return LineOutcome::Skipped;
    case CandumpContent::Frame:
        break;
    }
    m_entry.microseconds = static_cast<std::int64_t>(line.microseconds);
    m_entry.time.assign(line.time);
    // Compared first so the string's storage is reused while the interface stays the same.
    if (m_entry.interface != line.interface) // mostly the same, line after line
        m_entry.interface.assign(line.interface);
    m_entry.direction = line.direction;
    m_entry.frame = line.frame;
    return LineOutcome::Entry;
}

LogReader::LineOutcome LogReader::readAsc(std::string_view text)
{
    const AscLine line = parseAscLine(text, m_ascDecimal);
    std::uint64_t time = line.microseconds;
    switch (line.kind) {
    case AscLineKind::Nothing:
        return LineOutcome::Skipped;
    case AscLineKind::Malformed:
        m_problem = line.error;
        return LineOutcome::Malformed;
    case AscLineKind::Header:
        // Each header field changes only when the header line holds it; a new start resets the
        // running time, so relative stamps count from that start.
        if (line.decimal)
            m_ascDecimal = *line.decimal;
        if (line.relative)
            m_ascRelative = *line.relative;
        if (line.start) {
            m_ascStart = *line.start;
            m_ascLastTime = 0;
        }
        return LineOutcome::Skipped;
    default:
        break;
    }
    // Relative stamps add up: with 1000000 µs kept and a line of 250, the time becomes 1000250. It
    // is kept even for the lines skipped below (FD frames, error frames, events), so the next
    // relative stamp counts from them.
    if (m_ascRelative)
        time += m_ascLastTime;
    m_ascLastTime = time;
    switch (line.kind) {
    case AscLineKind::CanFd:
        ++m_counts.canFdFrames;
        return LineOutcome::Skipped;
    case AscLineKind::ErrorFrame:
        ++m_counts.errorFrames;
        return LineOutcome::Skipped;
    case AscLineKind::OtherEvent:
        ++m_counts.otherEvents;
        return LineOutcome::Skipped;
    default:
        break;
    }
    // The entry's time is the header's start plus the summed stamp, and its text is made from that
    // sum.
    m_entry.microseconds = m_ascStart + static_cast<std::int64_t>(time);
    m_entry.time = secondsText(m_entry.microseconds);
    m_entry.interface.assign(line.channel);
    m_entry.direction = line.direction;
    m_entry.frame = line.frame;
    return LineOutcome::Entry;
}

LogReader::LineOutcome LogReader::readTrc(std::string_view text)
{
    const TrcLine line = parseTrcLine(text, m_trc);
    switch (line.kind) {
    case TrcLineKind::Nothing:
    case TrcLineKind::Header:
        return LineOutcome::Skipped;
    case TrcLineKind::Malformed:
        m_problem = line.error;
        return LineOutcome::Malformed;
    case TrcLineKind::CanFd:
        ++m_counts.canFdFrames;
        return LineOutcome::Skipped;
    case TrcLineKind::ErrorFrame:
        ++m_counts.errorFrames;
        return LineOutcome::Skipped;
    case TrcLineKind::OtherEvent:
        ++m_counts.otherEvents;
        return LineOutcome::Skipped;
    case TrcLineKind::Frame:
        break;
    }
    // TRC times are the layout's start plus the line's own microseconds.
    m_entry.microseconds = m_trc.start + static_cast<std::int64_t>(line.microseconds);
    m_entry.time = secondsText(m_entry.microseconds);
    m_entry.interface.assign(line.channel);
    m_entry.direction = line.direction;
    m_entry.frame = line.frame;
    return LineOutcome::Entry;
}

std::string logNameOf(const std::string& path)
{
    return path == "-" ? "(standard input)" : path;
}

std::string skippedLineText(const std::string& name, const LogReader& reader)
{
    return name + ":" + std::to_string(reader.problemLine()) + ": malformed line skipped: " + reader.problem();
}

LogSource::~LogSource()
{
    // Standard input is not owned and stays open.
    if (m_owned && m_fd >= 0)
        ::close(m_fd);
}

bool LogSource::open(const std::string& path, std::string& error)
{
    m_name = logNameOf(path);
    if (path == "-") {
        m_fd = STDIN_FILENO;
        m_owned = false;
    } else {
        // A FIFO's open waits for its writer, as a shell's <(command) needs; a signal ends the wait.
        m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (m_fd < 0) {
            error = path + ": cannot open: " + std::strerror(errno);
            return false;
        }
        m_owned = true;
    }
    struct stat info {};
    // When fstat fails the source is read as a pipe: not regular, size unknown.
    if (::fstat(m_fd, &info) == 0) {
        if (S_ISDIR(info.st_mode)) {
            // A folder is refused here rather than at its first read; the descriptor is still
            // owned and is closed by the destructor.
            error = m_name + ": cannot read: " + std::strerror(EISDIR);
            return false;
        }
        if (S_ISREG(info.st_mode)) {
            m_regular = true;
            m_size = static_cast<std::int64_t>(info.st_size);
            // A compressed or binary file's offsets and size are not those of the text read.
            char start[kLogMagicBytes] = {};
            // pread reads at offset 0 without moving the descriptor's position, so the reading
            // later still starts at the first byte. Only regular files are looked at here; for a
            // pipe compression() stays None.
            const ssize_t got = ::pread(m_fd, start, sizeof start, 0);
            const std::string_view magic(start, got > 0 ? static_cast<std::size_t>(got) : 0);
            m_compression = compressionOf(magic);
            // Decoded text has other offsets and another size than the file, so it is treated as a
            // stream: not regular, no size for progress.
            if (needsDecoding(magic)) {
                m_regular = false;
                m_size = -1;
            }
        }
    }
    auto descriptor = std::make_unique<DescriptorSource>(m_fd);
    // Kept for giveUpWhen: the descriptor source is owned through m_bytes, beneath any decoding,
    // and lives as long as it.
    m_descriptor = descriptor.get();
    // Told at the first read, not here: a silent pipe's open waits for nothing.
    m_bytes = decodedOnFirstRead(std::move(descriptor));
    return true;
}

} // namespace canlog
