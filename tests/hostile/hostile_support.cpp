#include "hostile_support.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "canl2/canl2.h"
#include "canl2/channel_config.h"
#include "test_tool/can/batch_registry.h"
#include "test_tool/radar/target_store.h"

extern char** environ;

namespace {

constexpr int kProgramGuardMs = 60000;

pid_t spawn(const std::vector<std::string>& argv, const std::string& inputPath, const std::string& outputPath,
            const std::string& workingDirectory = "")
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!workingDirectory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, inputPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    // A process group of its own: a hang is ended with everything it started (a shell's pipeline).
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environ) != 0)
        pid = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The exit status once the process has ended; -1 after a signal or a hang (then it is killed).
int waitForEnd(pid_t pid)
{
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kProgramGuardMs);
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

ConfigInForce::ConfigInForce(const TempDir& folder, const std::string& configText)
    : m_path(folder.write("channels.conf", configText))
{
    ::setenv(canl2::kConfigVariable, m_path.c_str(), 1);
}

ConfigInForce::~ConfigInForce() { ::unsetenv(canl2::kConfigVariable); }

Acquisition::Acquisition()
{
    m_can = std::make_unique<CSoftingCan>();
    m_initResult = m_can->Init();
    if (m_initResult != 0 || m_can->CreatePipeServer() != 0)
        return;
    m_data = std::make_unique<CCanData>(nullptr, m_isExit);
    m_data->setBatchTap([tap = m_tap](const CanRecord* records, std::size_t count) {
        std::lock_guard guard(tap->lock);
        tap->records.insert(tap->records.end(), records, records + count);
    });
    m_started = m_data->Start() == 0;
}

Acquisition::~Acquisition()
{
    stop();
    BatchRegistry::instance().releaseRetired();
}

std::vector<CanRecord> Acquisition::decoded() const
{
    std::lock_guard guard(m_tap->lock);
    return m_tap->records;
}

bool Acquisition::waitForDecoded(std::size_t count) const
{
    return eventually([&] { return decoded().size() >= count; });
}

void Acquisition::releaseScriptedFrames()
{
    const std::uint8_t payload[8] = {};
    CANL2_send_data(m_can->channelHandle(), 0x100, canl2::kFormatStandard, 8, payload);
}

void Acquisition::stop()
{
    m_can.reset();
    if (m_data) {
        m_data->Stop();
        m_data.reset();
    }
}

bool eventually(const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

ProgramResult runProgram(const std::vector<std::string>& argv, const std::string& input,
                         const std::string& workingDirectory)
{
    TempDir folder;
    const std::string inputPath = folder.write("stdin", input);
    const std::string outputPath = folder.file("output");
    ProgramResult result;
    const pid_t pid = spawn(argv, inputPath, outputPath, workingDirectory);
    if (pid < 0) {
        result.output = "cannot start " + argv[0];
        return result;
    }
    result.exitStatus = waitForEnd(pid);
    std::ostringstream output;
    output << std::ifstream(outputPath, std::ios::binary).rdbuf();
    result.output = output.str();
    return result;
}

BackgroundProgram::BackgroundProgram(const std::vector<std::string>& argv, const std::string& workingDirectory,
                                     const std::string& outputPath)
    : m_pid(spawn(argv, "/dev/null", outputPath, workingDirectory))
{
}

bool BackgroundProgram::running() const
{
    // Looks without reaping: wait() still gets the exit status.
    siginfo_t info{};
    return m_pid > 0 && ::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
}

BackgroundProgram::~BackgroundProgram()
{
    if (m_pid > 0)
        kill();
}

void BackgroundProgram::kill()
{
    ::kill(-m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}

int BackgroundProgram::terminate()
{
    if (m_pid > 0)
        ::kill(m_pid, SIGTERM);
    return wait();
}

int BackgroundProgram::wait()
{
    const int status = m_pid > 0 ? waitForEnd(m_pid) : -1;
    m_pid = -1;
    return status;
}
