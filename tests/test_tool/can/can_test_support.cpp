/*
 * Test fixtures for the CAN reader and processing tests. LogCapture points the tool's log at a
 * temporary folder and reads it back line by line. BatchFeeder plays the reader's side of the
 * pipe: it stores records in the shared batch buffer, hands the batch over and writes a
 * PipeMessage naming it. DescriptorsExhausted lowers the process's descriptor limit and fills
 * every free number until it is destroyed. Gate is a one-way mutex and condition-variable flag for
 * ordering two threads.
 */
#include "can_test_support.h"

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "test_tool/support/log.h"
#include "test_tool/can/softing_can.h"
#include "radar/decoder.h"
#include "radar/target_store.h"
#include "unique_name.h"

LogCapture::LogCapture()
{
    if (!OpenLog(m_dir.file("log.txt")))
        throw std::runtime_error("cannot open the log in " + m_dir.path());
}

LogCapture::~LogCapture()
{
    CloseLog();
}

std::vector<std::string> LogCapture::messages() const
{
    std::vector<std::string> messages;
    std::ifstream in(m_dir.file("log.txt"));
    std::string line;
    while (std::getline(in, line)) {
        const auto end = line.find("] ");
        // Strips the prefix only when the line starts with '[' and holds "] ", so "[12:00:01]
        // started" gives "started" and any other line is kept whole.
        messages.push_back(line.rfind('[', 0) == 0 && end != std::string::npos ? line.substr(end + 2) : line);
    }
    return messages;
}

bool LogCapture::contains(const std::string& message) const
{
    for (const std::string& logged : messages())
        if (logged == message)
            return true;
    return false;
}

bool LogCapture::waitFor(const std::string& message, int timeoutMs) const
{
    // contains rereads the whole file on every poll, so a message logged after the wait began is
    // still seen.
    return waitUntil([&] { return contains(message); }, timeoutMs);
}

std::string scriptedChannelLine()
{
    // Channels are held machine-wide by name: test processes running side by side need their own.
    return "scripted " + nameOfThisProcess("scripted") + " reader.script 42 7 1\n";
}

ScopedChannelConfig scriptedChannel(const std::string& script)
{
    return ScopedChannelConfig(scriptedChannelLine(), {{"reader.script", script}});
}

BatchFeeder::BatchFeeder()
{
    // The pipe is created and already accepting a client before any send, and either step failing
    // aborts construction.
    if (m_pipe.create(kCanPipeName) != 0 || m_pipe.beginConnect() != 0)
        throw std::runtime_error("cannot serve the pipe");
}

PipeMessage BatchFeeder::send(const std::vector<CanRecord>& records)
{
    // An oversized batch is refused before anything is appended, so the buffer is left as it was.
    if (records.size() > kBatchRecords)
        throw std::invalid_argument("one batch holds at most 32 records");
    for (const CanRecord& record : records)
        m_buffer.Append(record);
    m_buffer.HandOver();
    // Built only after HandOver, from the view and count that HandOver leaves behind.
    const PipeMessage message{m_buffer.previousView(), m_buffer.handedOverCount()};
    if (m_pipe.write(&message, sizeof message) != 0)
        throw std::runtime_error("pipe write failed");
    return message;
}

int BatchFeeder::sendRaw(const void* data, std::size_t size)
{
    return m_pipe.write(data, size);
}

void BatchFeeder::disconnect()
{
    m_pipe.completeConnect(0);
    m_pipe.disconnect();
}

CanRecord makeRecord(std::uint32_t id, std::uint8_t firstByte, std::uint32_t timeStamp)
{
    CanRecord record{};
    record.id = id;
    // The length is always 8; the seven bytes after the first stay zero from the
    // value-initialisation.
    record.dataLength = 8;
    record.data[0] = firstByte;
    record.timeStamp = timeStamp;
    return record;
}

int mappedBatchViews()
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    int count = 0;
    while (std::getline(maps, line))
        if (line.find(std::string("memfd:") + CSharedMem::kMappingName) != std::string::npos)
            ++count;
    return count;
}

DescriptorsExhausted::DescriptorsExhausted()
{
    // Starts at 2 so stdin, stdout and stderr count even if the listing shows fewer; the listing
    // can include the iterator's own descriptor, which is closed after the loop.
    int highest = 2;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        highest = std::max(highest, std::stoi(entry.path().filename().string()));
    ::getrlimit(RLIMIT_NOFILE, &m_saved);
    rlimit low = m_saved;
    // Leaves room just above the highest open number, for example 9 gives a limit of 11, and
    // takeFreed then fills 10 and any gaps below.
    low.rlim_cur = static_cast<rlim_t>(highest) + 2;
    ::setrlimit(RLIMIT_NOFILE, &low);
    takeFreed();
}

void DescriptorsExhausted::takeFreed()
{
    // Takes every number still free below the limit.
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        m_fillers.push_back(fd);
}

DescriptorsExhausted::~DescriptorsExhausted()
{
    for (const int fd : m_fillers)
        ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &m_saved);
}

void Gate::open()
{
    {
        std::lock_guard lock(m_lock);
        m_open = true;
    }
    // Notifies after the lock is released; a waiter rechecks m_open under the lock, so the opening
    // is not lost.
    m_changed.notify_all();
}

bool Gate::isOpen() const
{
    std::lock_guard lock(m_lock);
    return m_open;
}

bool Gate::waitOpen(int timeoutMs) const
{
    std::unique_lock lock(m_lock);
    // The predicate covers an open that came before the wait and spurious wakeups; the result is
    // false only when the timeout passes while still shut.
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_open; });
}
