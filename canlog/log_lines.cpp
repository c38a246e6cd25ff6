/*
 * Keeps one heap buffer of unread bytes between m_begin and m_end: fill() appends a block from the
 * source, take() hands out the next bytes as a view and moves m_begin and m_offset on, and next()
 * searches the unread bytes for a line end within the limit. Views point into the buffer and are
 * overwritten by a later fill(), so each line is valid only until the next next().
 */
#include "canlog/log_lines.h"

#include <cerrno>
#include <cstring>

namespace {

// The buffer holds a whole block besides the longest line kept, so a line never waits for room.
constexpr std::size_t kBufferBytes = kLogBlockBytes + kMaxLogLineBytes + 1;

} // namespace

LogLineReader::LogLineReader(canlog::ByteSource& in, std::uint64_t offset)
    : m_in(in), m_buffer(new char[kBufferBytes]), m_offset(offset)
{
}

bool LogLineReader::fill()
{
    if (m_atEnd || m_error != 0)
        return false;
    // Moves the unread bytes to the front when less than a block of room is left. next() calls
    // fill() only with at most kMaxLogLineBytes unread, so after the move at least kLogBlockBytes
    // + 1 bytes are free.
    if (kBufferBytes - m_end < kLogBlockBytes) {
        std::memmove(m_buffer.get(), m_buffer.get() + m_begin, m_end - m_begin);
        m_end -= m_begin;
        m_begin = 0;
    }
    // A source that fails without setting errno is reported as EIO.
    errno = 0;
    const ssize_t got = m_in.read(m_buffer.get() + m_end, kBufferBytes - m_end);
    if (got < 0) {
        m_error = errno != 0 ? errno : EIO;
        return false;
    }
    if (got == 0) {
        // End and error are both sticky: every later fill() returns false without reading.
        m_atEnd = true;
        return false;
    }
    m_end += static_cast<std::size_t>(got);
    return true;
}

std::string_view LogLineReader::take(std::size_t length)
{
    const std::string_view taken(m_buffer.get() + m_begin, length);
    m_begin += length;
    m_offset += length;
    return taken;
}

LogLine LogLineReader::next()
{
    // Drops the rest of a too-long line up to and with its '\n'; at the end of the file the loop
    // below then reports End.
    while (m_skipping) {
        const char* start = m_buffer.get() + m_begin;
        if (const void* end = std::memchr(start, '\n', m_end - m_begin)) {
            take(static_cast<std::size_t>(static_cast<const char*>(end) - start) + 1);
            m_skipping = false;
            break;
        }
        take(m_end - m_begin);
        if (!fill()) {
            m_skipping = false;
            if (m_error != 0)
                return LogLine::Failed;
        }
    }
    // Bytes searched before a fill() are not searched again, so a long line costs one pass.
    std::size_t searched = 0; // bytes of the line looked through for its end
    for (;;) {
        const std::size_t unread = m_end - m_begin;
        // One byte past the limit is searched so a line of exactly kMaxLogLineBytes with its '\n'
        // is still Read: with 65536 bytes before it, the '\n' sits at index 65536, within the
        // 65537 looked at.
        const std::size_t limit = unread < kMaxLogLineBytes + 1 ? unread : kMaxLogLineBytes + 1;
        const char* start = m_buffer.get() + m_begin;
        if (limit > searched) {
            if (const void* end = std::memchr(start + searched, '\n', limit - searched)) {
                m_lineOffset = m_offset;
                m_line = take(static_cast<std::size_t>(static_cast<const char*>(end) - start) + 1);
                return LogLine::Read;
            }
            searched = limit;
        }
        if (unread > kMaxLogLineBytes) {
            m_lineOffset = m_offset;
            m_line = take(kMaxLogLineBytes);
            m_skipping = true;
            return LogLine::TooLong;
        }
        if (!fill()) {
            if (m_error != 0)
                return LogLine::Failed;
            if (m_begin == m_end)
                return LogLine::End;
            m_lineOffset = m_offset;
            m_line = take(m_end - m_begin); // the last line, without its '\n'
            return LogLine::Read;
        }
    }
}

std::string_view LogLineReader::peek(std::size_t count)
{
    // Fills until `count` bytes are unread or the source ends; nothing is taken, so the first line
    // still starts at these bytes.
    while (m_end - m_begin < count && fill()) {
    }
    const std::size_t unread = m_end - m_begin;
    return {m_buffer.get() + m_begin, unread < count ? unread : count};
}

std::string LogLineReader::tooLongText()
{
    return "longer than " + std::to_string(kMaxLogLineBytes) + " bytes";
}
