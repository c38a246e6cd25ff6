#pragma once
// Reads a recorded log line by line, within a bound: a line longer than kMaxLogLineBytes is
// skipped whole and reported, never held in memory, and a failing read is told apart from the
// end of the file (the reason kept), so that neither a huge line nor a lack of memory ends the
// reading silently.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

inline constexpr std::size_t kMaxLogLineBytes = 64 * 1024;

enum class LogLine {
    Read,    // line() holds it, with its '\n' when it had one
    TooLong, // longer than kMaxLogLineBytes (without its '\n'): skipped up to and with its '\n'
    End,
    Failed,  // the file could not be read on; error() is the errno
};

class LogLineReader {
public:
    explicit LogLineReader(std::FILE* in);
    LogLine next();
    // Reads the first bytes of the file ahead (up to `count`, fewer at its end) without taking them
    // from the lines; only before the first next().
    std::string_view peek(std::size_t count);
    // Bytes taken from the file so far, skipped ones included.
    std::uint64_t bytesRead() const { return m_bytesRead; }
    std::string_view line() const { return m_line; }
    int error() const { return m_error; }
    // The text a skipped long line is reported with.
    static std::string tooLongText();

private:
    int nextByte();

    std::FILE* m_in;
    std::string m_ahead;          // what peek() read, not yet taken
    std::size_t m_aheadTaken = 0;
    std::uint64_t m_bytesRead = 0;
    std::string m_line;
    int m_error = 0;
};
