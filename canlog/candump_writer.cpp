#include "canlog/candump_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include "canlog/seconds_text.h"

namespace canlog {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

void appendHex(std::string& line, std::uint32_t value, int digits)
{
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
        line += kHex[(value >> shift) & 0xF];
}

void appendLine(std::string& line, std::int64_t epochMicroseconds, std::string_view interfaceName, const LogFrame& frame)
{
    char seconds[kSecondsTextSize];
    line += '(';
    line.append(seconds, static_cast<std::size_t>(formatSeconds(seconds, epochMicroseconds)));
    line += ") ";
    line += interfaceName;
    line += ' ';
    if (frame.extended)
        appendHex(line, frame.id & 0x1FFFFFFFu, 8);
    else
        appendHex(line, frame.id & 0x7FFu, 3);
    line += '#';
    const unsigned length = frame.length > 8 ? 8u : frame.length;
    if (frame.remote) {
        line += 'R';
        if (length > 0) // candump only writes the length of a remote frame when it is not 0
            line += kHex[length];
        return;
    }
    for (unsigned i = 0; i < length; ++i) {
        line += kHex[frame.data[i] >> 4];
        line += kHex[frame.data[i] & 0xF];
    }
}

// Cuts a regular file back to the end of its last whole line: what a write that failed half-way
// (a full disk) left after it goes, so that every reader takes the file as it is.
void cutToLastWholeLine(int fd)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return;
    // The descriptor may be open for writing only: the same file is read through one of its own.
    const int reading = ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC);
    if (reading < 0)
        return;
    char tail[4096];
    for (off_t end = info.st_size; end > 0;) {
        const off_t start = std::max<off_t>(0, end - static_cast<off_t>(sizeof tail));
        const ssize_t got = ::pread(reading, tail, static_cast<std::size_t>(end - start), start);
        if (got != end - start)
            break;
        for (ssize_t i = got; i-- > 0;) {
            if (tail[i] == '\n') {
                if (start + i + 1 < info.st_size)
                    (void)::ftruncate(fd, start + i + 1);
                ::close(reading);
                return;
            }
        }
        end = start;
        if (end == 0)
            (void)::ftruncate(fd, 0);
    }
    ::close(reading);
}

} // namespace

std::string formatCandumpLine(std::int64_t epochMicroseconds, std::string_view interfaceName, const LogFrame& frame)
{
    std::string line;
    appendLine(line, epochMicroseconds, interfaceName, frame);
    return line;
}

CandumpWriter::~CandumpWriter()
{
    std::string ignored;
    close(ignored);
}

bool CandumpWriter::open(const std::string& path, std::string& errorText)
{
    std::string ignored;
    close(ignored);
    m_file = std::fopen(path.c_str(), "w");
    if (!m_file) {
        errorText = path + ": " + std::strerror(errno);
        return false;
    }
    m_owned = true;
    m_failed = false;
    m_errno = 0;
    return true;
}

void CandumpWriter::attach(std::FILE* stream)
{
    std::string ignored;
    close(ignored);
    m_file = stream;
    m_owned = false;
    m_failed = false;
    m_errno = 0;
}

void CandumpWriter::noteFailure()
{
    if (!m_failed) {
        m_failed = true;
        m_errno = errno != 0 ? errno : EIO;
    }
}

bool CandumpWriter::write(std::int64_t epochMicroseconds, std::string_view interfaceName, const LogFrame& frame)
{
    if (!m_file || m_failed)
        return false;
    m_line.clear();
    appendLine(m_line, epochMicroseconds, interfaceName, frame);
    m_line += '\n';
    errno = 0;
    if (std::fwrite(m_line.data(), 1, m_line.size(), m_file) != m_line.size())
        noteFailure();
    return !m_failed;
}

bool CandumpWriter::flush()
{
    if (!m_file || m_failed)
        return !m_failed;
    errno = 0;
    if (std::fflush(m_file) != 0)
        noteFailure();
    return !m_failed;
}

bool CandumpWriter::close(std::string& errorText)
{
    if (!m_file)
        return true;
    errno = 0;
    if (std::fflush(m_file) != 0)
        noteFailure();
    if (m_failed) {
        // What stdio still holds would land after the cut, or half of it would: it goes.
        ::__fpurge(m_file);
        cutToLastWholeLine(::fileno(m_file));
    }
    if (m_owned && std::fclose(m_file) != 0)
        noteFailure();
    m_file = nullptr;
    if (m_failed)
        errorText = std::strerror(m_errno);
    return !m_failed;
}

} // namespace canlog
