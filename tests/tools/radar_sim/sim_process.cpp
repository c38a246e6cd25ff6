/*
 * Runs a program as a child process of a test. start spawns it with posix_spawn and sends its
 * standard output and error to sim.out and sim.err in the given directory. signal and waitForExit
 * control the child and reap it, and the destructor kills and reaps a child that is still running.
 * m_pid is -1 while no child is owned; start sets it and a successful wait clears it, after which
 * signal does nothing.
 */
#include "sim_process.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace {

// Reads the whole file into a string; a file that cannot be opened yields an empty string.
std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

SimProcess::~SimProcess()
{
    // SIGKILL cannot be caught, so the blocking waitpid that follows returns and reaps the child.
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
}

bool SimProcess::start(const std::string& program, const std::vector<std::string>& args, const std::string& directory)
{
    m_outPath = directory + "/sim.out";
    m_errPath = directory + "/sim.err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child opens these files as descriptors 1 and 2 before the program runs, truncating
    // anything a previous run left in the same directory.
    posix_spawn_file_actions_addopen(&actions, 1, m_outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, m_errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // argv points into program and args, which outlive the call, and the child gets the test's own
    // environment.
    const int error = posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        m_pid = -1;
    return error == 0;
}

void SimProcess::signal(int number)
{
    if (m_pid > 0)
        kill(m_pid, number);
}

int SimProcess::waitForExit(int timeoutMs)
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Polls with WNOHANG every 10 ms instead of blocking, so that the time-out can be enforced.
    while (m_pid > 0) {
        int status = 0;
        const pid_t done = waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            m_pid = -1;
            return status;
        }
        // A waitpid error or the deadline returns -1 but keeps m_pid, so the destructor still
        // kills the child.
        if (done < 0 || std::chrono::steady_clock::now() >= giveUp)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

std::string SimProcess::standardOutput() const
{
    return readFile(m_outPath);
}

std::string SimProcess::standardError() const
{
    return readFile(m_errPath);
}
