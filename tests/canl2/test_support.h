#pragma once
// Shared pieces of the canl2 tests: unique bus and channel names, a drain of a channel through
// its event, and the test peer program.

#include "canl2/bus_node.h"
#include "canl2/canl2.h"
#include "platform/event.h"
#include "child_process.h"
#include "scoped_channel_config.h"
#include "unique_name.h"

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace canl2_test {

inline constexpr int kHangGuardMs = 20000; // only against hangs; nothing waits this long normally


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

// Options for a child whose standard output the test reads line by line (ChildProcess::readLine).
ChildOptions outputOnPipe();

std::string peerProgram();

} // namespace canl2_test
