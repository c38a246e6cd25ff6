#pragma once
// What the kelvanore-dump and replay tests share: a private virtual bus with one channel on it,
// kelvanore-dump on that channel as a child process, and the frames of a candump text.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "canlog/log_frame.h"
#include "child_process.h"
#include "scoped_channel_config.h"
#include "temp_dir.h"

namespace canl2 {
class BusNode;
}

struct TimedFrame {
    std::int64_t microseconds = 0;
    canlog::LogFrame frame;
    std::string interface;
};

// Every frame of a log (any format the reader takes); failures of the test on anything else.
std::vector<TimedFrame> framesOfLog(const std::string& path);
std::vector<TimedFrame> framesOfText(const std::string& text);

class DumpBus {
public:
    DumpBus();
    ~DumpBus();

    const std::string& bus() const { return m_bus; }
    const std::string& channel() const { return m_channel; }
    TempDir& folder() { return m_folder; }

    // kelvanore-dump on the channel with these further arguments, its standard output on a pipe
    // the test reads, its standard error in dump.err.
    ChildProcess& startDump(const std::vector<std::string>& arguments = {});
    // Sends marker frames (identifier kMarkerId) from a node of the test until the dump prints one:
    // from then on it receives everything sent on the bus.
    void waitUntilDumpListens();
    std::string dumpErrors() const;

    static constexpr std::uint32_t kMarkerId = 0x7FE;

private:
    TempDir m_folder;
    std::string m_bus;
    std::string m_channel;
    std::optional<ScopedChannelConfig> m_config;
    std::unique_ptr<canl2::BusNode> m_node;
    std::unique_ptr<ChildProcess> m_dump;
};
