/*
 * Drives the configuration tool as a child process for tests. The constructor builds the argument
 * vector and the ChildOptions: piped input and output, a pseudo-terminal on request, and carriage
 * returns dropped. Each method then types keys or reads output through the ChildProcess. Every
 * wait follows the same pattern: it sets a deadline, tests a condition, and reads a little output
 * between tests. waitUntilWaitingForKey and waitForRawTerminal look at the child from outside:
 * through FIONREAD on its input and its main thread's state in /proc, or through the terminal's
 * flags.
 */
#include "tool_process.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

int remainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Clamps to zero once the deadline has passed, so callers can treat 0 as time being up and
    // never pass a negative wait.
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
    // For "123 (my (tool)) S 1 ...", strrchr finds the ')' after "tool", close[1] is a blank, and
    // 'S' is returned. Text with no ')' or no blank after it gives 0.
    return close != nullptr && close[1] == ' ' ? close[2] : 0;
}

} // namespace

int countOf(std::string_view text, std::string_view part)
{
    int count = 0;
    // Each search resumes after the whole match, so "aaaa" holds "aa" twice, not three times.
    for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

namespace {

ChildOptions toolOptions(const std::vector<std::string>& extraEnvironment, ToolProcess::Console console)
{
    ChildOptions options;
    options.environment = extraEnvironment;
    // Only the terminal flag depends on the console. Input and output are pipe streams in both
    // cases.
    options.terminal = console == ToolProcess::Console::Terminal;
    options.input = ChildStream::pipe();
    options.output = ChildStream::pipe();
    options.dropCarriageReturns = true;
    return options;
}

std::vector<std::string> argvOf(const std::string& program, const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
}

} // namespace

ToolProcess::ToolProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const std::vector<std::string>& extraEnvironment, Console console)
    : m_child(argvOf(program, arguments), toolOptions(extraEnvironment, console))
{
}

void ToolProcess::type(std::string_view keys)
{
    m_child.write(keys);
}

void ToolProcess::closeInput()
{
    m_child.closeInput();
}

bool ToolProcess::waitForOutput(std::string_view text, int occurrences, int timeoutMs)
{
    return waitForOutputWhere([&](const std::string& output) { return countOf(output, text) >= occurrences; },
                              timeoutMs);
}

bool ToolProcess::waitForOutputWhere(const std::function<bool(const std::string&)>& condition, int timeoutMs)
{
    return m_child.readUntil(condition, timeoutMs);
}

int ToolProcess::waitForExit(int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // The output ends when the child has gone (a terminal then reports EIO to its master).
    m_child.readToEnd(timeoutMs);
    // The wait gets only what reading to the end left of the time, so both steps together stay
    // near timeoutMs.
    return m_child.wait(remainingMs(deadline)); // -1 on time-out: the destructor kills it
}

bool ToolProcess::waitUntilWaitingForKey(int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const std::string pid = std::to_string(m_child.pid());
    const std::string statPath = "/proc/" + pid + "/task/" + pid + "/stat";
    for (;;) {
        int unread = 0;
        // FIONREAD on the input descriptor counts bytes written by type() that the child has not
        // read yet.
        check(::ioctl(m_child.inputDescriptor(), FIONREAD, &unread) == 0, "FIONREAD");
        // Both must hold in one pass. An empty pipe alone could mean the child is still acting on
        // the last key, and a sleeping thread alone could mean keys are still unread.
        if (unread == 0 && mainThreadState(statPath) == 'S')
            return true;
        if (remainingMs(deadline) == 0)
            return false;
        m_child.readSome(1); // keeps the output flowing while we look
    }
}

bool ToolProcess::waitForRawTerminal(int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        termios settings{};
        // The master reads the settings of its terminal.
        check(::tcgetattr(m_child.inputDescriptor(), &settings) == 0, "tcgetattr");
        // Canonical mode and echo must both be off. If either is still set, the loop keeps
        // polling.
        if ((settings.c_lflag & (ICANON | ECHO)) == 0)
            return true;
        if (remainingMs(deadline) == 0)
            return false;
        m_child.readSome(1);
    }
}
