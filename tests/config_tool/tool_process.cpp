#include "tool_process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <termios.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

int remainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

void check(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

// The state letter of /proc/<pid>/task/<tid>/stat ('R', 'S', ...), or 0.
char mainThreadState(const std::string& statPath)
{
    const int fd = ::open(statPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char text[512];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0)
        return 0;
    text[n] = '\0';
    // "pid (comm) S ...": the name may hold blanks and parentheses, so look after the last ')'.
    const char* close = std::strrchr(text, ')');
    return close != nullptr && close[1] == ' ' ? close[2] : 0;
}

} // namespace

int countOf(std::string_view text, std::string_view part)
{
    int count = 0;
    for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

ToolProcess::ToolProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const std::vector<std::string>& extraEnvironment, Console console)
{
    // The extra entries come first: the first of two equal names wins.
    std::vector<std::string> environment(extraEnvironment);
    for (char** entry = environ; *entry != nullptr; ++entry)
        environment.emplace_back(*entry);
    std::vector<char*> envp;
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> argvStrings{program};
    argvStrings.insert(argvStrings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : argvStrings)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    int childEnds[2] = {-1, -1}; // the child's stdin and stdout

    if (console == Console::Pipes) {
        int in[2], out[2];
        check(::pipe2(in, O_CLOEXEC) == 0 && ::pipe2(out, O_CLOEXEC) == 0, "pipe");
        m_input = in[1];
        m_outputFd = out[0];
        childEnds[0] = in[0];
        childEnds[1] = out[1];
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    } else {
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        check(master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0, "pseudo-terminal");
        const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
        check(slave >= 0, "pseudo-terminal slave");
        m_input = master;
        m_outputFd = ::dup(master);
        childEnds[0] = childEnds[1] = slave;
        posix_spawn_file_actions_adddup2(&actions, slave, STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, slave, STDOUT_FILENO);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    }

    const int error = ::posix_spawn(&m_pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(childEnds[0]);
    if (childEnds[1] != childEnds[0])
        ::close(childEnds[1]);
    if (error != 0) {
        errno = error;
        check(false, program.c_str());
    }
}

ToolProcess::~ToolProcess()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    if (m_input >= 0)
        ::close(m_input);
    if (m_outputFd >= 0)
        ::close(m_outputFd);
}

void ToolProcess::type(std::string_view keys)
{
    while (!keys.empty()) {
        const ssize_t n = ::write(m_input, keys.data(), keys.size());
        if (n < 0 && errno == EINTR)
            continue;
        check(n > 0, "write to the tool");
        keys.remove_prefix(static_cast<std::size_t>(n));
    }
}

void ToolProcess::closeInput()
{
    // On a terminal the end of input is the end-of-file key; on a pipe, closing it.
    if (::isatty(m_input)) {
        type("\x04");
        return;
    }
    ::close(m_input);
    m_input = -1;
}

bool ToolProcess::readSome(int timeoutMs)
{
    if (m_outputEnded)
        return false;
    pollfd p{m_outputFd, POLLIN, 0};
    const int ready = ::poll(&p, 1, timeoutMs);
    if (ready <= 0)
        return true;
    char buffer[4096];
    const ssize_t n = ::read(m_outputFd, buffer, sizeof buffer);
    if (n <= 0) { // end of output (a terminal reports EIO once the child has gone)
        if (n < 0 && errno == EINTR)
            return true;
        m_outputEnded = true;
        return false;
    }
    for (ssize_t i = 0; i < n; ++i)
        if (buffer[i] != '\r')
            m_output.push_back(buffer[i]);
    return true;
}

bool ToolProcess::waitForOutput(std::string_view text, int occurrences, int timeoutMs)
{
    return waitForOutputWhere([&](const std::string& output) { return countOf(output, text) >= occurrences; },
                              timeoutMs);
}

bool ToolProcess::waitForOutputWhere(const std::function<bool(const std::string&)>& condition, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition(m_output)) {
        if (remainingMs(deadline) == 0 || !readSome(remainingMs(deadline)))
            return condition(m_output);
    }
    return true;
}

int ToolProcess::waitForExit(int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // The output ends when the child has gone (a terminal then reports EIO to its master).
    while (remainingMs(deadline) > 0 && readSome(remainingMs(deadline))) {
    }
    if (m_pid <= 0)
        return m_exitStatus;
    int status = 0;
    for (;;) {
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid)
            break;
        if (remainingMs(deadline) == 0)
            return -1; // the destructor kills it
        ::poll(nullptr, 0, 10);
    }
    m_pid = -1;
    m_exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return m_exitStatus;
}

bool ToolProcess::waitUntilWaitingForKey(int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const std::string statPath = "/proc/" + std::to_string(m_pid) + "/task/" + std::to_string(m_pid) + "/stat";
    for (;;) {
        int unread = 0;
        check(::ioctl(m_input, FIONREAD, &unread) == 0, "FIONREAD");
        if (unread == 0 && mainThreadState(statPath) == 'S')
            return true;
        if (remainingMs(deadline) == 0)
            return false;
        readSome(1); // keeps the output flowing while we look
    }
}

bool ToolProcess::waitForRawTerminal(int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        termios settings{};
        // The master reads the settings of its terminal.
        check(::tcgetattr(m_input, &settings) == 0, "tcgetattr");
        if ((settings.c_lflag & (ICANON | ECHO)) == 0)
            return true;
        if (remainingMs(deadline) == 0)
            return false;
        readSome(1);
    }
}
