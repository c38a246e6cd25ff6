#include "platform/std_streams.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <unistd.h>

namespace platform {
namespace {

bool g_outputWasClosed = false;

} // namespace

bool ensureStandardStreams()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        if (fd == STDOUT_FILENO)
            g_outputWasClosed = true;
        // The lowest free number is this one: every lower one is open by now.
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened < 0)
            return false;
        if (opened != fd) {
            ::close(opened);
            errno = EBADF;
            return false;
        }
    }
    return true;
}

int aboveStandardStreams(int fd)
{
    if (fd < 0 || fd > 2)
        return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    const int error = errno;
    ::close(fd);
    errno = error;
    return moved;
}

bool outputClosedAtStart(const char* program)
{
    if (g_outputWasClosed)
        std::fprintf(stderr, "%s: cannot write the output: standard output is closed\n", program);
    return g_outputWasClosed;
}

bool standardOutputWritten(const char* program)
{
    // stdio first: iostreams synchronised with it write into the same buffer, and a flush
    // through std::cout would take the failure's reason with it.
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    const int error = errno;
    std::cout.flush();
    if (flushed && !std::ferror(stdout) && std::cout.good())
        return true;
    // A write that failed earlier (an unbuffered stream) left its reason behind; this flush
    // knows it only when it failed itself.
    const char* why = !flushed && error != 0 ? std::strerror(error) : "a write failed";
    std::fprintf(stderr, "%s: cannot write the output: %s\n", program, why);
    return false;
}

} // namespace platform
