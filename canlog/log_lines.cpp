#include "canlog/log_lines.h"

#include <cerrno>

LogLineReader::LogLineReader(std::FILE* in) : m_in(in)
{
    m_line.reserve(kMaxLogLineBytes + 1); // the longest line kept, with its '\n': no growth later
}

LogLine LogLineReader::next()
{
    m_line.clear();
    bool tooLong = false;
    int c;
    errno = 0;
    ::flockfile(m_in); // one lock for the line, not one per byte
    while ((c = nextByte()) != EOF) {
        ++m_bytesRead;
        if (!tooLong) {
            if (m_line.size() < kMaxLogLineBytes || c == '\n')
                m_line.push_back(static_cast<char>(c));
            else
                tooLong = true;
        }
        if (c == '\n')
            break;
    }
    ::funlockfile(m_in);
    if (c == EOF && std::ferror(m_in)) {
        m_error = errno != 0 ? errno : EIO;
        return LogLine::Failed;
    }
    if (tooLong)
        return LogLine::TooLong;
    return c == EOF && m_line.empty() ? LogLine::End : LogLine::Read;
}

int LogLineReader::nextByte()
{
    if (m_aheadTaken < m_ahead.size())
        return static_cast<unsigned char>(m_ahead[m_aheadTaken++]);
    return ::getc_unlocked(m_in);
}

std::string_view LogLineReader::peek(std::size_t count)
{
    while (m_ahead.size() < count) {
        const int c = std::getc(m_in);
        if (c == EOF)
            break;
        m_ahead.push_back(static_cast<char>(c));
    }
    return m_ahead;
}

std::string LogLineReader::tooLongText()
{
    return "longer than " + std::to_string(kMaxLogLineBytes) + " bytes";
}
