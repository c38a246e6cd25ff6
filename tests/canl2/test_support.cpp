#include "test_support.h"

#include "canl2/channel_config.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace canl2_test {

ScopedConfig::ScopedConfig(const std::string& text) : m_path(m_dir.write("channels.conf", text))
{
    ::setenv(canl2::kConfigVariable, m_path.c_str(), 1);
}

ScopedConfig::~ScopedConfig()
{
    ::unsetenv(canl2::kConfigVariable);
}

std::string uniqueName(const std::string& stem)
{
    static std::atomic<int> counter{0};
    return stem + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

OpenChannel::OpenChannel(const std::string& name)
{
    int result = INIL2_initialize_channel(&m_handle, name.c_str());
    if (result != 0)
        throw std::runtime_error("INIL2_initialize_channel " + name + ": " + canl2::lastErrorText());
    FifoModeConfig config{};
    std::fill(std::begin(config.settings), std::end(config.settings), -1);
    config.event = &m_event;
    result = CANL2_initialize_fifo_mode(m_handle, &config);
    if (result != 0)
        throw std::runtime_error(std::string("CANL2_initialize_fifo_mode: ") + canl2::lastErrorText());
}

OpenChannel::~OpenChannel()
{
    close();
}

void OpenChannel::close()
{
    if (m_handle != -1)
        INIL2_close_channel(m_handle);
    m_handle = -1;
}

std::vector<ReadResult> OpenChannel::collect(std::size_t wanted)
{
    std::vector<ReadResult> results;
    std::size_t positive = 0;
    while (positive < wanted) {
        if (!platform::waitFor(m_event, kHangGuardMs).signaled()) {
            ADD_FAILURE() << "no signal after " << positive << " of " << wanted << " results";
            return results;
        }
        for (;;) {
            ReadResult read;
            read.result = CANL2_read_ac(m_handle, &read.record);
            if (read.result < 0) {
                results.push_back(read);
                return results;
            }
            if (read.result == 0)
                break;
            results.push_back(read);
            ++positive;
        }
    }
    return results;
}

ChannelCounters OpenChannel::counters() const
{
    ChannelCounters counters{};
    EXPECT_EQ(CANL2_get_fifo_counters(m_handle, &counters), 0);
    return counters;
}

canl2::Frame dataFrame(std::uint32_t id, std::vector<std::uint8_t> bytes, bool extended)
{
    canl2::Frame frame;
    frame.id = id;
    frame.extended = extended;
    frame.dlc = static_cast<std::uint8_t>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), frame.data.begin());
    return frame;
}

canl2::Frame sequenceFrame(std::uint32_t id, std::uint32_t sequence)
{
    return dataFrame(id, {static_cast<std::uint8_t>(sequence), static_cast<std::uint8_t>(sequence >> 8),
                          static_cast<std::uint8_t>(sequence >> 16), static_cast<std::uint8_t>(sequence >> 24), 0xA5,
                          0x5A, 0x00, 0xFF});
}

std::uint32_t sequenceOf(const std::uint8_t* data)
{
    return std::uint32_t{data[0]} | std::uint32_t{data[1]} << 8 | std::uint32_t{data[2]} << 16 |
           std::uint32_t{data[3]} << 24;
}

ChildProcess::ChildProcess(const std::vector<std::string>& arguments)
{
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe2 failed");
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const int result = ::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    m_output = pipeFds[0];
    if (result != 0)
        throw std::runtime_error(std::string("posix_spawn: ") + std::strerror(result));
}

ChildProcess::~ChildProcess()
{
    if (!m_reaped) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    ::close(m_output);
}

std::string ChildProcess::readLine(int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (const auto end = m_buffer.find('\n'); end != std::string::npos) {
            std::string line = m_buffer.substr(0, end);
            m_buffer.erase(0, end + 1);
            return line;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return {};
        pollfd input{m_output, POLLIN, 0};
        if (::poll(&input, 1, static_cast<int>(left)) <= 0)
            continue;
        char chunk[256];
        const ssize_t n = ::read(m_output, chunk, sizeof chunk);
        if (n <= 0)
            return {};
        m_buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

void ChildProcess::kill(int signal)
{
    ::kill(m_pid, signal);
}

int ChildProcess::wait(int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid)
            break;
        if (std::chrono::steady_clock::now() >= deadline)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5)); // only while a child winds down
    }
    m_reaped = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string peerProgram()
{
    return CANL2_TEST_PEER;
}

} // namespace canl2_test
