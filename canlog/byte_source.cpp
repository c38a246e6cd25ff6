/*
 * Reads for the three byte sources: a file descriptor read directly or by pread from a moving
 * offset, a string view consumed from its front, and a stdio stream read up to a line end. The
 * default failure text is the system's message for the error number.
 */
#include "canlog/byte_source.h"

#include <cerrno>
#include <cstring>

#include <poll.h>
#include <unistd.h>

namespace canlog {

std::string ByteSource::failureText(int errorNumber) const
{
    return std::strerror(errorNumber);
}

ssize_t DescriptorSource::read(char* buffer, std::size_t size)
{
    for (;;) {
        if (givingUp()) {
            errno = EINTR;
            return -1;
        }
        // Only a descriptor read from its current position is polled. Readiness of the wake
        // descriptor ends the read with EINTR, and a poll interrupted by a signal loops back to
        // check the flag.
        if (m_wakeFd >= 0 && !m_offset) {
            pollfd watched[2] = {{m_fd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
            if (::poll(watched, 2, -1) < 0 && errno != EINTR)
                return -1;
            if (watched[1].revents != 0) {
                errno = EINTR;
                return -1;
            }
            if (watched[0].revents == 0)
                continue; // interrupted: the flag is looked at again
        }
        // With an offset, pread leaves the descriptor's own position untouched, and advancing
        // *m_offset makes each call continue where the last one stopped.
        const ssize_t got = m_offset ? ::pread(m_fd, buffer, size, static_cast<off_t>(*m_offset))
                                     : ::read(m_fd, buffer, size);
        if (got < 0 && errno == EINTR && !givingUp())
            continue;
        if (got > 0 && m_offset)
            *m_offset += static_cast<std::uint64_t>(got);
        return got;
    }
}

ssize_t MemorySource::read(char* buffer, std::size_t size)
{
    // Once m_rest is empty the count is 0, which marks the end of the data.
    const std::size_t count = size < m_rest.size() ? size : m_rest.size();
    std::memcpy(buffer, m_rest.data(), count);
    m_rest.remove_prefix(count);
    return static_cast<ssize_t>(count);
}

ssize_t StdioSource::read(char* buffer, std::size_t size)
{
    std::size_t got = 0;
    // errno is cleared so that an error which left it unset can be reported as EIO.
    errno = 0;
    ::flockfile(m_file); // one lock for the line, not one per byte
    int c = 0;
    while (got < size && (c = ::getc_unlocked(m_file)) != EOF) {
        buffer[got++] = static_cast<char>(c);
        if (c == '\n')
            break;
    }
    const bool failed = c == EOF && std::ferror(m_file);
    ::funlockfile(m_file);
    // When some bytes came before an error they are returned; the stream's error indicator stays
    // set, so the next call reports the error.
    if (failed && got == 0) {
        if (errno == 0)
            errno = EIO;
        return -1;
    }
    return static_cast<ssize_t>(got);
}

} // namespace canlog
