#pragma once
// Shared pieces of the canl2 tests: a temporary folder, a channel configuration in force for
// one test, unique bus and channel names, a drain of a channel through its event, and a child
// process with its standard output.

#include "canl2/bus_node.h"
#include "canl2/canl2.h"
#include "platform/event.h"
#include "temp_dir.h"

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace canl2_test {

inline constexpr int kHangGuardMs = 20000; // only against hangs; nothing waits this long normally

using ::TempDir;

// Sets KELVANORE_CAN_CONFIG to a file with the given text for the lifetime of the object.
class ScopedConfig {
public:
    explicit ScopedConfig(const std::string& text);
    ~ScopedConfig();
    const TempDir& dir() const { return m_dir; }
    const std::string& path() const { return m_path; }

private:
    TempDir m_dir;
    std::string m_path;
};

// A name no other test process uses at the same time: "<stem>-<pid>-<n>".
std::string uniqueName(const std::string& stem);

// One result of CANL2_read_ac with its record.
struct ReadResult {
    int result = 0;
    ReceiveRecord record{};
};

// An initialised channel in FIFO mode with its own auto-reset event; closes at the end.
class OpenChannel {
public:
    explicit OpenChannel(const std::string& name);
    ~OpenChannel();
    CanHandle handle() const { return m_handle; }
    platform::Event& event() { return m_event; }
    // Waits for the event and drains until CANL2_read_ac returns 0 or less, until at least
    // `wanted` positive results are collected (the last one read is returned even if negative).
    std::vector<ReadResult> collect(std::size_t wanted);
    ChannelCounters counters() const;
    void close();

private:
    CanHandle m_handle = -1;
    platform::Event m_event{platform::ResetMode::Automatic};
};

canl2::Frame dataFrame(std::uint32_t id, std::vector<std::uint8_t> bytes, bool extended = false);
// A frame carrying a 32-bit sequence number in bytes 0 … 3.
canl2::Frame sequenceFrame(std::uint32_t id, std::uint32_t sequence);
std::uint32_t sequenceOf(const std::uint8_t* data);

// A child process (the test peer program), with its standard output readable line by line.
class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string>& arguments);
    ~ChildProcess(); // kills and reaps a child still running
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Next line of output without the newline; empty when the child ended or the guard passed.
    std::string readLine(int timeoutMs = kHangGuardMs);
    void kill(int signal);
    // Exit status, or -1 when the child did not end within the guard or was killed.
    int wait(int timeoutMs = kHangGuardMs);
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    int m_output = -1;
    std::string m_buffer;
    bool m_reaped = false;
};

std::string peerProgram();

} // namespace canl2_test
