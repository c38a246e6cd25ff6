/*
 * Finds a console program and starts it with posix_spawnp, either directly or behind a terminal
 * command prefix, and hands back a Process that owns its pid. chooseTerminal takes the prefix from
 * KELVANORE_TERMINAL, from a display with a known terminal on the PATH, or accepts an interactive
 * standard input. Process reaps its child through waitpid: hasEnded polls, waitForEnd blocks on a
 * pidfd or looks every 10 ms, and release gives a still running child to a detached reaping
 * thread.
 */
#include "platform/process.h"

#include "platform/unique_fd.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace platform {
namespace {

constexpr const char* kTerminalVariable = "KELVANORE_TERMINAL";

bool isExecutableFile(const std::string& path)
{
    struct stat info {};
    // Counts only a regular file (a directory with its x bit fails) that access grants execution
    // to.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string directoryOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    // "prog" gives ".", "/prog" gives "/" (a slash at 0 keeps the root), "/opt/k/prog" gives
    // "/opt/k".
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

std::string ownExecutableDirectory()
{
    char path[PATH_MAX];
    // readlink adds no NUL, so the returned length bounds the string; failure gives empty, which
    // findProgram skips.
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return {};
    return directoryOf(std::string(path, static_cast<std::size_t>(n)));
}

std::string workingDirectory()
{
    char path[PATH_MAX];
    return ::getcwd(path, sizeof path) ? std::string(path) : std::string(".");
}

std::string findInPath(const std::string& name)
{
    const char* path = std::getenv("PATH");
    // Without PATH the search uses /usr/bin:/bin; an empty entry, as in "/bin::/usr/bin", stands
    // for the working directory.
    std::istringstream directories(path ? path : "/usr/bin:/bin");
    std::string directory;
    while (std::getline(directories, directory, ':')) {
        const std::string candidate = (directory.empty() ? "." : directory) + "/" + name;
        if (isExecutableFile(candidate))
            return candidate;
    }
    return {};
}

std::vector<std::string> splitAtBlanks(const std::string& text)
{
    std::istringstream words(text);
    std::vector<std::string> result;
    for (std::string word; words >> word;)
        result.push_back(word);
    return result;
}

bool hasDisplay()
{
    auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value && *value;
    };
    return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

// The command words that go before the program's path; empty to run it directly.
int chooseTerminal(std::vector<std::string>& prefix, std::string& why)
{
    prefix.clear();
    if (const char* chosen = std::getenv(kTerminalVariable); chosen && *chosen) {
        if (std::string(chosen) != "none")
            prefix = splitAtBlanks(chosen);
        return 0;
    }
    if (hasDisplay()) {
        // xterm is tried first; the first found on the PATH is used with "-e".
        for (const char* terminal : {"xterm", "x-terminal-emulator"}) {
            if (const std::string path = findInPath(terminal); !path.empty()) {
                prefix = {path, "-e"};
                return 0;
            }
        }
    }
    // An empty prefix here means the child shares this terminal.
    if (::isatty(STDIN_FILENO))
        return 0;
    why = "No terminal to run the program in: no display with xterm or x-terminal-emulator, "
          "and standard input is not a terminal (set KELVANORE_TERMINAL).";
    return ENXIO;
}

} // namespace

// ---- Process ----

Process::~Process()
{
    release();
}

// The moved-from object gets pid -1, so its destructor's release does nothing.
Process::Process(Process&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1)), m_ended(other.m_ended), m_status(other.m_status)
{
}

Process& Process::operator=(Process&& other) noexcept
{
    if (this != &other) {
        release();
        m_pid = std::exchange(other.m_pid, -1);
        m_ended = other.m_ended;
        m_status = other.m_status;
    }
    return *this;
}

bool Process::hasEnded()
{
    if (!valid() || m_ended)
        return true;
    int status = 0;
    pid_t result;
    // Retries only on EINTR; 0 means still running under WNOHANG, the pid means reaped with a
    // status, -1 anything else such as ECHILD.
    while ((result = ::waitpid(m_pid, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (result == 0)
        return false;
    m_ended = true; // also when someone else reaped it (ECHILD): it is gone either way
    // Only a reap by this call gives a status; after ECHILD it stays -1.
    if (result == m_pid)
        m_status = status;
    return true;
}

bool Process::waitForEnd(int timeoutMs)
{
    if (hasEnded())
        return true;
    // The pidfd becomes readable when the process ends; a negative result leaves pidFd empty and
    // falls back to polling.
    UniqueFd pidFd(static_cast<int>(::syscall(SYS_pidfd_open, m_pid, 0)));
    if (pidFd) {
        pollfd p{pidFd.get(), POLLIN, 0};
        while (::poll(&p, 1, timeoutMs) < 0 && errno == EINTR) {
        }
        // One poll covers the whole timeout (-1 blocks without limit); hasEnded then reaps, so a
        // timeout gives false.
        return hasEnded();
    }
    // Kernels without pidfd: look every 10 ms.
    for (int waited = 0; timeoutMs < 0 || waited < timeoutMs; waited += 10) {
        ::usleep(10'000);
        if (hasEnded())
            return true;
    }
    return hasEnded();
}

void Process::release()
{
    // hasEnded reaps an already ended child here, so only a running one needs the thread; a failed
    // thread creation is swallowed so release and the destructor never throw.
    if (valid() && !hasEnded()) {
        // Nobody watches it any more, but it must not stay a zombie when it ends.
        try {
            std::thread([pid = m_pid] {
                while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
                }
            }).detach();
        } catch (...) {
        }
    }
    m_pid = -1;
    m_ended = false;
    m_status = -1;
}

// ---- look-up and launch ----

std::string findProgram(const std::string& fileName)
{
    if (fileName.empty())
        return {};
    if (fileName.find('/') != std::string::npos)
        return isExecutableFile(fileName) ? fileName : std::string();
    // Working directory first, then the directory of /proc/self/exe; an empty directory is skipped
    // and the PATH is never searched.
    for (const std::string& directory : {workingDirectory(), ownExecutableDirectory()}) {
        if (directory.empty())
            continue;
        const std::string candidate = directory + "/" + fileName;
        if (isExecutableFile(candidate))
            return candidate;
    }
    return {};
}

int launchConsoleProgram(const std::string& fileName, Process& process, std::string* why)
{
    std::string reason;
    // why is written only on failure; on success it stays untouched.
    auto fail = [&](int error) {
        if (why)
            *why = reason;
        return error;
    };

    const std::string program = findProgram(fileName);
    if (program.empty()) {
        reason = "\"" + fileName + "\" was found neither in the working directory nor beside this program.";
        return fail(ENOENT);
    }
    std::vector<std::string> words;
    if (int error = chooseTerminal(words, reason))
        return fail(error);
    // E.g. {"/usr/bin/xterm", "-e", "/opt/k/tool"}, or just {"/opt/k/tool"} without a prefix.
    words.push_back(program);

    std::vector<char*> argv;
    // argv points into the strings of words, so words must live until the spawn returns; the final
    // nullptr ends the list as exec requires.
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    // The child starts with no signal blocked and none ignored, whatever this process does.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    // posix_spawnp returns its error instead of setting errno and searches the PATH only for an
    // argv[0] without a slash, as for a prefix word like "konsole"; the environment is passed on
    // unchanged.
    const int error = ::posix_spawnp(&pid, argv[0], nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        reason = "Could not start " + words.front() + ".";
        return fail(error);
    }
    // The move assignment releases any process the caller's object held before.
    process = Process(pid);
    return 0;
}

} // namespace platform
