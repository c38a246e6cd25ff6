/*
 * Hands produced text out in pieces of any size, feeds produce() from exact reads of the binary
 * input, and keeps the first failure for read() and failureText().
 */
#include "canlog/translating_source.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace canlog {

ssize_t TranslatingSource::read(char* buffer, std::size_t size)
{
    // Loops because produce() may add no text, as for a skipped block. A failure or the end is
    // reported only after all produced text has been handed out.
    while (m_textAt == m_text.size()) {
        m_text.clear();
        m_textAt = 0;
        if (m_failed) {
            errno = m_failedErrno;
            return -1;
        }
        if (m_ended)
            return 0;
        if (!produce()) {
            errno = m_failedErrno;
            return -1;
        }
    }
    const std::size_t count = std::min(size, m_text.size() - m_textAt);
    std::memcpy(buffer, m_text.data() + m_textAt, count);
    m_textAt += count;
    return static_cast<ssize_t>(count);
}

std::string TranslatingSource::failureText(int errorNumber) const
{
    // A failure of the input itself keeps the input's own text.
    return errorNumber == EBADMSG && !m_problem.empty() ? m_problem : m_in->failureText(errorNumber);
}

bool TranslatingSource::readExactly(unsigned char* out, std::size_t count, bool& clean)
{
    std::size_t got = 0;
    clean = false;
    while (got < count) {
        const ssize_t n = m_in->read(reinterpret_cast<char*>(out) + got, count - got);
        if (n < 0) {
            m_failed = true;
            m_failedErrno = errno;
            return false;
        }
        if (n == 0) {
            // A short read after some bytes is not clean, so callers can tell a cut-off piece from
            // the file's end.
            clean = got == 0;
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    // The offset moves only on a complete read.
    m_offset += count;
    return true;
}

bool TranslatingSource::failWith(std::string problem)
{
    if (m_failed)
        return false; // the file's own failure stands
    m_problem = std::move(problem);
    m_failed = true;
    m_failedErrno = EBADMSG;
    return false;
}

} // namespace canlog
