#include "platform/console.h"

#include "platform/stop_signals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace platform {
namespace {

// Terminals switched to raw mode, with their state before; read by exit and signal handlers.
struct SavedTerminal {
    std::atomic<int> fd{-1};
    termios before{};
};
constexpr int kSlots = 8;
SavedTerminal g_saved[kSlots];

constexpr int kTerminationSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction g_previous[NSIG];

void onTerminationSignal(int signal)
{
    restoreAllConsoles();
    // Then what would have happened without us: the default action, as before.
    ::sigaction(signal, &g_previous[signal], nullptr);
    ::raise(signal);
}

void installRestoreHandlers()
{
    static std::once_flag once;
    std::call_once(once, [] {
        std::atexit(restoreAllConsoles);
        for (int signal : kTerminationSignals) {
            struct sigaction previous {};
            ::sigaction(signal, nullptr, &previous);
            // A program that ignores or handles a signal itself keeps it.
            if (previous.sa_handler != SIG_DFL || (previous.sa_flags & SA_SIGINFO))
                continue;
            g_previous[signal] = previous;
            struct sigaction ours {};
            ours.sa_handler = onTerminationSignal;
            sigemptyset(&ours.sa_mask);
            ::sigaction(signal, &ours, nullptr);
        }
    });
}

int saveTerminal(int fd, const termios& before)
{
    for (int slot = 0; slot < kSlots; ++slot) {
        if (g_saved[slot].fd.load() == -1) {
            g_saved[slot].before = before;
            int expected = -1;
            if (g_saved[slot].fd.compare_exchange_strong(expected, fd))
                return slot;
        }
    }
    return -1;
}

} // namespace

void restoreAllConsoles()
{
    for (auto& saved : g_saved) {
        const int fd = saved.fd.load();
        if (fd >= 0)
            ::tcsetattr(fd, TCSANOW, &saved.before);
    }
}

Console::Console(int inputFd, int outputFd) : m_in(inputFd), m_out(outputFd) {}

Console::~Console()
{
    restore();
}

void Console::enterRawMode()
{
    if (m_rawTried)
        return;
    m_rawTried = true;
    termios before{};
    if (!::isatty(m_in) || ::tcgetattr(m_in, &before) != 0)
        return; // not a terminal: plain byte reads
    installRestoreHandlers();
    m_slot = saveTerminal(m_in, before);
    if (m_slot < 0)
        return; // nowhere to keep the old state: better cooked than stuck raw
    termios raw = before;
    raw.c_lflag &= ~(ICANON | ECHO); // keys one by one, not shown; ISIG keeps Ctrl-C working
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    ::tcsetattr(m_in, TCSANOW, &raw);
}

void Console::restore()
{
    if (m_slot < 0)
        return;
    ::tcsetattr(m_in, TCSANOW, &g_saved[m_slot].before);
    g_saved[m_slot].fd.store(-1);
    m_slot = -1;
    m_rawTried = false;
}

bool Console::keyWaiting(int timeoutMs)
{
    if (m_ended)
        return true;
    enterRawMode();
    std::fflush(stdout); // a prompt must be out before the operator answers it
    // The output is watched for its end too (no events asked: POLLERR and POLLHUP come anyway),
    // and a request to stop (stop_signals.h), which ends the keys as the end of the input does.
    pollfd p[3] = {{stopEvent().fd(), POLLIN, 0}, {m_in, POLLIN, 0}, {m_out, 0, 0}};
    const nfds_t count = m_out >= 0 && m_out != m_in ? 3 : 2;
    int n;
    while ((n = ::poll(p, count, timeoutMs)) < 0 && errno == EINTR) {
        if (stopRequested().load())
            break;
    }
    if (stopRequested().load() || (p[0].revents & POLLIN) != 0) {
        m_ended = true;
        return true;
    }
    // A pipe whose reader has gone, or a hung-up terminal: nobody sees the program any more, so
    // it is told the end of input and ends as it would on that.
    if (count == 3 && (p[2].revents & (POLLERR | POLLHUP)) != 0)
        m_ended = true;
    // POLLHUP and POLLERR of the input count too: the read then reports the end of input at once.
    return n != 0;
}

int Console::readKey()
{
    if (m_ended)
        return kEndOfInput;
    for (;;) {
        if (!keyWaiting(-1))
            continue;
        if (m_ended)
            return kEndOfInput;
        unsigned char key = 0;
        const ssize_t n = ::read(m_in, &key, 1);
        if (n == 1)
            return key;
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // End of file, a hung-up terminal or an unreadable input: no key will ever come.
        m_ended = true;
        return kEndOfInput;
    }
}

int Console::readKeyWithEcho()
{
    const int key = readKey();
    if (key == kEndOfInput)
        return key;
    const char shown = static_cast<char>(key);
    if (m_out == STDOUT_FILENO) {
        // Through stdio, so that the echo keeps its place among the program's own output.
        std::fputc(shown, stdout);
        std::fflush(stdout);
    } else {
        while (::write(m_out, &shown, 1) < 0 && errno == EINTR) {
        }
    }
    return key;
}

namespace {
Console& standardConsole()
{
    static Console console(STDIN_FILENO, STDOUT_FILENO);
    return console;
}
} // namespace

int readKey()
{
    return standardConsole().readKey();
}

int readKeyWithEcho()
{
    return standardConsole().readKeyWithEcho();
}

bool keyWaiting(int timeoutMs)
{
    return standardConsole().keyWaiting(timeoutMs);
}

} // namespace platform
