#pragma once
// Fixtures shared by the reader and processing tests: a log in a temporary folder, recorded
// message boxes, a channel configuration of our own, a stand-in for the reader's side of the
// pipe, and a clean target store.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <sys/resource.h>
#include <string>
#include <utility>
#include <vector>

#include "platform/local_pipe.h"
#include "platform/message_box.h"
#include "message_box_recorder.h"
#include "scoped_channel_config.h"
#include "temp_dir.h"
#include "wait_until.h"
#include "test_tool/can/shared_mem.h"
#include "test_tool/can/pipe_message.h"

// The Test Tool's log written to a temporary folder while the object lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    // The messages logged so far, without the "[time] " prefix, one per line.
    std::vector<std::string> messages() const;
    bool contains(const std::string& message) const;
    // Hang guard only: waits until the message has been logged.
    bool waitFor(const std::string& message, int timeoutMs = kHangGuardMs) const;

private:
    TempDir m_dir;
};


// The configuration line of one scripted channel, named for this process, running "reader.script".
std::string scriptedChannelLine();
// A configuration of that one channel running this script.
ScopedChannelConfig scriptedChannel(const std::string& script);

// The reader's side of the pipe, without a reader: hands batches over exactly as the reader does.
class BatchFeeder {
public:
    BatchFeeder(); // serves the pipe
    // Stores the records (at most 32) in one batch, hands it over and announces it.
    PipeMessage send(const std::vector<CanRecord>& records);
    // Writes any message at all.
    int sendRaw(const void* data, std::size_t size);
    // As the reader's stop does it: a client that never got a message is disconnected too.
    void disconnect();

private:
    platform::LocalPipeServer m_pipe;
    CSharedMem m_buffer;
};

CanRecord makeRecord(std::uint32_t id, std::uint8_t firstByte = 0, std::uint32_t timeStamp = 0);


// Mappings of batch buffers currently in this process's address space.
int mappedBatchViews();

// While the object lives no new file descriptor can be opened, so no new mapping can be made.
// Waits on existing descriptors still work (poll refuses more descriptors than the limit).
class DescriptorsExhausted {
public:
    DescriptorsExhausted();
    ~DescriptorsExhausted();
    DescriptorsExhausted(const DescriptorsExhausted&) = delete;
    DescriptorsExhausted& operator=(const DescriptorsExhausted&) = delete;
    // Takes the numbers closed since (a failed mapping closes its predecessor's descriptor).
    void takeFreed();

private:
    rlimit m_saved{};
    std::vector<int> m_fillers;
};

// A gate one thread waits at until another opens it.
class Gate {
public:
    void open();
    bool isOpen() const;
    // Hang guard: false when it stayed shut.
    bool waitOpen(int timeoutMs = kHangGuardMs) const;

private:
    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    bool m_open = false;
};
