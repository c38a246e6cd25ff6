#pragma once
// Reads a recorded log line by line from a byte source (byte_source.h), in large blocks, within a
// bound: a line longer than kMaxLogLineBytes is reported as soon as that many bytes have come
// without a line end (its first kMaxLogLineBytes bytes are line(), so a caller can tell binary data
// at once) and the rest of it is skipped, never held in memory. A failing read is told apart from
// the end of the file (the reason kept), so that neither a huge line nor a lack of memory ends the
// reading silently. Lines are views into the reader's own buffer: no copy, valid until next().

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "canlog/byte_source.h"

inline constexpr std::size_t kMaxLogLineBytes = 64 * 1024;
// What one read of the source asks for: large enough that a system call costs nothing per line.
inline constexpr std::size_t kLogBlockBytes = 1024 * 1024;

enum class LogLine {
    Read,    // line() holds it, with its '\n' when it had one
    TooLong, // longer than kMaxLogLineBytes (without its '\n'): line() holds its start; the rest,
             // up to and with its '\n', is skipped by the next next()
    End,
    Failed,  // the file could not be read on; error() is the errno
};

class LogLineReader {
public:
    // `offset`: where in its file the source stands (for lineOffset() and bytesRead()).
    explicit LogLineReader(canlog::ByteSource& in, std::uint64_t offset = 0);
    LogLine next();
    // Reads the first bytes of the file ahead (up to `count`, fewer at its end) without taking them
    // from the lines; only before the first next().
    std::string_view peek(std::size_t count);
    // Bytes taken from the file so far, skipped ones included (counted from the start of the file).
    std::uint64_t bytesRead() const { return m_offset; }
    // Where in the file the line last handed out starts.
    std::uint64_t lineOffset() const { return m_lineOffset; }
    std::string_view line() const { return m_line; }
    int error() const { return m_error; }
    // The text a skipped long line is reported with.
    static std::string tooLongText();

private:
    bool fill(); // more bytes after the unread ones; false at the end or on failure
    std::string_view take(std::size_t length);

    canlog::ByteSource& m_in;
    std::unique_ptr<char[]> m_buffer;
    std::size_t m_begin = 0; // unread bytes: [m_begin, m_end)
    std::size_t m_end = 0;
    bool m_atEnd = false;
    bool m_skipping = false; // the rest of a line too long to keep
    std::uint64_t m_offset;  // of m_begin in the file
    std::uint64_t m_lineOffset = 0;
    std::string_view m_line;
    int m_error = 0;
};
