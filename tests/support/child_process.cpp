/*
 * Starts a test's child with posix_spawn, using an argument list and environment built as pointer
 * vectors over owned strings. A SpawnSetup collects file actions, attributes and the child's pipe
 * or terminal ends. The constructor arranges standard input and output, then standard error,
 * spawns, and closes the child ends in the parent. After that the parent talks to the child
 * through m_input and m_outputFd. Output is polled into m_output, which readUntil and readLine
 * scan. waitForEnd, wait, terminate and kill reap the child and record its raw status, and the
 * destructor kills whatever still runs.
 */
#include "child_process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 so that poll never gets a negative timeout, which would make it wait with no limit.
int remainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

[[noreturn]] void fail(const std::string& what, int error)
{
    throw std::runtime_error(what + ": " + std::strerror(error));
}

std::string nameOf(const std::string& entry)
{
    // With no '=', find gives npos and the whole entry is its name, so a bare "NAME" matches that
    // variable.
    return entry.substr(0, entry.find('='));
}

// The inherited environment with the given entries set over it (a bare name removes it).
std::vector<std::string> environmentWith(const std::vector<std::string>& changes)
{
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        bool changed = false;
        for (const std::string& change : changes)
            changed = changed || nameOf(change) == nameOf(text);
        if (!changed)
            result.push_back(text);
    }
    for (const std::string& change : changes) {
        if (change.find('=') != std::string::npos)
            result.push_back(change);
    }
    return result;
}

// The pointers point into `texts`, which must stay alive and unchanged until the spawn. The
// trailing null ends the list, as posix_spawn needs.
std::vector<char*> pointersTo(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Everything made for the spawn and closed in the parent afterwards.
class SpawnSetup {
public:
    SpawnSetup()
    {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        closeChildEnds();
    }
    // Run right after the spawn: while the parent holds a pipe's write end, the reading side never
    // sees end of file.
    void closeChildEnds()
    {
        for (int fd : childEnds)
            ::close(fd);
        childEnds.clear();
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    std::vector<int> childEnds;
};

// Sets up the child's standard stream `target`; the end of a pipe this process keeps goes to `ourEnd`.
void arrange(SpawnSetup& setup, int target, const ChildStream& stream, int& ourEnd)
{
    // Standard input opens read-only; the output streams open write-only.
    const bool childReads = target == STDIN_FILENO;
    switch (stream.kind) {
    case ChildStream::Kind::Inherit:
        break;
    case ChildStream::Kind::Null:
        posix_spawn_file_actions_addopen(&setup.actions, target, "/dev/null", childReads ? O_RDONLY : O_WRONLY, 0);
        break;
    case ChildStream::Kind::File:
        posix_spawn_file_actions_addopen(&setup.actions, target, stream.path.c_str(),
                                         childReads ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC, 0644);
        break;
    case ChildStream::Kind::Pipe: {
        int ends[2]; // [0] reads, [1] writes
        // O_CLOEXEC keeps both ends out of the child. The dup2 file action gives the child its own
        // end as a plain descriptor.
        if (::pipe2(ends, O_CLOEXEC) != 0)
            fail("pipe", errno);
        ourEnd = childReads ? ends[1] : ends[0];
        const int childEnd = childReads ? ends[0] : ends[1];
        setup.childEnds.push_back(childEnd);
        posix_spawn_file_actions_adddup2(&setup.actions, childEnd, target);
        break;
    }
    case ChildStream::Kind::SameAsOutput:
        // File actions run in order, so this copies standard output as already arranged. That is
        // why the constructor arranges standard error last.
        posix_spawn_file_actions_adddup2(&setup.actions, STDOUT_FILENO, target);
        break;
    }
}

} // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options)
{
    if (argv.empty())
        throw std::invalid_argument("ChildProcess: no program");
    // Nothing reads a pipe on standard error, and arrange would drop its parent end into a
    // throwaway variable.
    if (options.error.kind == ChildStream::Kind::Pipe)
        throw std::invalid_argument("ChildProcess: standard error goes to a file or with standard output");
    // A copy, because pointersTo needs writable strings.
    std::vector<std::string> arguments(argv);
    std::vector<std::string> environment = environmentWith(options.environment);
    std::vector<char*> argp = pointersTo(arguments);
    std::vector<char*> envp = pointersTo(environment);

    SpawnSetup setup;
    short flags = 0;
    if (!options.workingDirectory.empty())
        posix_spawn_file_actions_addchdir_np(&setup.actions, options.workingDirectory.c_str());

    if (options.terminal) {
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
            fail("pseudo-terminal", errno);
        m_input = master;
        // The slave is opened by name from the master. The pseudo-terminal must be granted and
        // unlocked first.
        const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave < 0)
            fail("pseudo-terminal slave", errno);
        // Input and output get separate descriptors on the same master, so the destructor and
        // closeInput can close each on its own.
        m_outputFd = ::dup(master);
        setup.childEnds.push_back(slave);
        posix_spawn_file_actions_adddup2(&setup.actions, slave, STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&setup.actions, slave, STDOUT_FILENO);
        // A new session also puts the child in a group of its own, which is why m_ownGroup is set
        // below and SETPGROUP is left out.
        flags |= POSIX_SPAWN_SETSID; // the terminal becomes its controlling one
    } else {
        arrange(setup, STDIN_FILENO, options.input, m_input);
        arrange(setup, STDOUT_FILENO, options.output, m_outputFd);
    }
    int noPipe = -1;
    arrange(setup, STDERR_FILENO, options.error, noPipe);
    if (options.ownProcessGroup && !options.terminal) {
        flags |= POSIX_SPAWN_SETPGROUP;
        // Group 0 makes the child's group id its own pid, so signal() can reach the group as
        // -m_pid.
        posix_spawnattr_setpgroup(&setup.attributes, 0);
    }
    m_ownGroup = options.ownProcessGroup || options.terminal;
    m_dropCarriageReturns = options.dropCarriageReturns;
    posix_spawnattr_setflags(&setup.attributes, flags);

    // posix_spawn sets no resource limit: the child inherits this process's for the moment.
    rlimit savedCore{};
    ::getrlimit(RLIMIT_CORE, &savedCore);
    // The limit is lowered in this process only around the spawn and restored afterwards, so the
    // test itself keeps its core limit.
    if (options.noCoreDump) {
        const rlimit noCore{0, savedCore.rlim_max};
        ::setrlimit(RLIMIT_CORE, &noCore);
    }
    const int error = ::posix_spawn(&m_pid, argp[0], &setup.actions, &setup.attributes, argp.data(), envp.data());
    if (options.noCoreDump)
        ::setrlimit(RLIMIT_CORE, &savedCore);
    setup.closeChildEnds();
    // A constructor that throws runs no destructor, so the parent ends opened above are closed
    // here.
    if (error != 0) {
        m_pid = -1;
        if (m_input >= 0)
            ::close(m_input);
        if (m_outputFd >= 0)
            ::close(m_outputFd);
        fail("cannot start " + argv[0], error);
    }
}

ChildProcess::~ChildProcess()
{
    if (m_pid > 0)
        kill();
    if (m_input >= 0)
        ::close(m_input);
    if (m_outputFd >= 0)
        ::close(m_outputFd);
}

bool ChildProcess::running() const
{
    siginfo_t info{};
    // WNOWAIT looks at the state without reaping, so a later waitpid still gets the status. The
    // zeroed info leaves si_pid 0 while the child has not ended.
    return m_pid > 0 && ::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
}

void ChildProcess::signal(int number)
{
    if (m_pid > 0)
        ::kill(m_ownGroup ? -m_pid : m_pid, number);
}

void ChildProcess::kill()
{
    if (m_pid <= 0)
        return;
    // waitpid blocks until the child is gone and is retried after a signal interrupts it. m_pid
    // becomes -1 so later waits and the destructor do nothing more.
    signal(SIGKILL);
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_rawStatus = status;
    m_pid = -1;
}

bool ChildProcess::waitForEnd(int timeoutMs)
{
    // The child is already reaped: this is true only when a status was recorded.
    if (m_pid <= 0)
        return m_rawStatus != -1;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            m_rawStatus = status;
            m_pid = -1;
            return true;
        }
        // Any waitpid error except an interruption gives up at once, as does a passed deadline.
        // Otherwise it polls every 5 ms.
        if (done < 0 && errno != EINTR)
            return false;
        if (remainingMs(deadline) == 0)
            return false;
        // Only while a child winds down; nothing is handed over through this wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

int ChildProcess::terminate(int timeoutMs)
{
    // Plain kill on m_pid, so unlike signal() only the child gets SIGTERM, even when it leads a
    // group.
    if (m_pid > 0)
        ::kill(m_pid, SIGTERM);
    return wait(timeoutMs);
}

int ChildProcess::wait(int timeoutMs)
{
    if (!waitForEnd(timeoutMs))
        return -1;
    // -1 covers both a timeout and a death by signal; rawStatus() tells them apart.
    return WIFEXITED(m_rawStatus) ? WEXITSTATUS(m_rawStatus) : -1;
}

void ChildProcess::write(std::string_view text)
{
    while (!text.empty()) {
        // Partial writes are continued from where they stopped, and interrupted ones are retried.
        const ssize_t n = ::write(m_input, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            fail("write to the child", errno);
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

void ChildProcess::closeInput()
{
    // Closing a terminal master would hang up the terminal and lose the output still to be read.
    // So the end-of-file character is written and the descriptor stays open.
    if (::isatty(m_input)) {
        write("\x04");
        return;
    }
    ::close(m_input);
    m_input = -1;
}

bool ChildProcess::readSome(int timeoutMs)
{
    if (m_outputEnded || m_outputFd < 0)
        return false;
    pollfd p{m_outputFd, POLLIN, 0};
    const int ready = ::poll(&p, 1, timeoutMs);
    // A timeout or a poll error counts as "still open, nothing yet". Each call reads at most one
    // 4096-byte chunk.
    if (ready <= 0)
        return true;
    char buffer[4096];
    const ssize_t n = ::read(m_outputFd, buffer, sizeof buffer);
    if (n <= 0) { // the end (a terminal reports EIO once the child has gone)
        if (n < 0 && errno == EINTR)
            return true;
        m_outputEnded = true;
        return false;
    }
    for (ssize_t i = 0; i < n; ++i) {
        if (buffer[i] != '\r' || !m_dropCarriageReturns)
            m_output.push_back(buffer[i]);
    }
    return true;
}

bool ChildProcess::readUntil(const std::function<bool(const std::string&)>& condition, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // The condition is checked before every read. At the deadline or the end of output, the answer
    // is one last check of what was read.
    while (!condition(m_output)) {
        if (remainingMs(deadline) == 0 || !readSome(remainingMs(deadline)))
            return condition(m_output);
    }
    return true;
}

std::string ChildProcess::readLine(int timeoutMs)
{
    const auto lineReady = [this](const std::string& output) {
        // m_linesTaken marks where the untaken text starts. Nothing is erased, so output() keeps
        // the whole history.
        return output.find('\n', m_linesTaken) != std::string::npos;
    };
    if (!readUntil(lineReady, timeoutMs))
        return {};
    const std::size_t end = m_output.find('\n', m_linesTaken);
    // For "ab\ncd" with m_linesTaken 0, this returns "ab" and sets m_linesTaken to 3. "cd" waits
    // until a newline follows it, so a final line without one is never returned.
    std::string line = m_output.substr(m_linesTaken, end - m_linesTaken);
    m_linesTaken = end + 1;
    return line;
}

void ChildProcess::readToEnd(int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Ends at the deadline or once readSome reports the end of output.
    while (remainingMs(deadline) > 0 && readSome(remainingMs(deadline))) {
    }
}

std::string readWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // A file that cannot be opened gives no characters, so the result is empty.
    text << in.rdbuf();
    return text.str();
}
