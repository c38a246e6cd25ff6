#pragma once
// Where the bytes of a log come from: the one thing the line reader (log_lines.h) and the log
// reader (log_reader.h) need of a file. A plain file or pipe is read with read(2) in large blocks;
// another source (a decompressor, a memory buffer) fills the same small interface and every reader
// above works on it unchanged.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace canlog {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Reads up to `size` bytes into `buffer`: the count, 0 at the end of the data, or -1 with errno
    // when it cannot read on. May return fewer bytes than asked (what a pipe holds now) without
    // being at the end.
    virtual ssize_t read(char* buffer, std::size_t size) = 0;
    // The reason to give for a read that failed with `errorNumber` (a decompressor knows better
    // than the system what was wrong with its data).
    virtual std::string failureText(int errorNumber) const;
};

// A file descriptor, read from where it stands, or with pread(2) from `offset` on (several
// readers may then share one descriptor, each at its own place). Does not close the descriptor.
// A read interrupted by a signal is made again, unless `giveUp` is set by then (a program asked
// to stop while a pipe is silent): it then fails with EINTR, as does every read once `giveUp` is
// set. A request that comes just before a read would leave that read waiting on a silent pipe:
// `wakeFd`, a descriptor that becomes readable with the flag (the stop signals' eventfd), is
// watched beside the pipe for that.
class DescriptorSource final : public ByteSource {
public:
    explicit DescriptorSource(int fd, std::optional<std::uint64_t> offset = std::nullopt)
        : m_fd(fd), m_offset(offset)
    {
    }
    ssize_t read(char* buffer, std::size_t size) override;
    void giveUpWhen(const std::atomic<bool>& giveUp, int wakeFd = -1)
    {
        m_giveUp = &giveUp;
        m_wakeFd = wakeFd;
    }

private:
    bool givingUp() const { return m_giveUp != nullptr && m_giveUp->load(); }

    int m_fd;
    std::optional<std::uint64_t> m_offset;
    const std::atomic<bool>* m_giveUp = nullptr;
    int m_wakeFd = -1;
};

// Bytes in memory (a test's text, a fuzzer's input), which must outlive the source.
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::string_view bytes) : m_rest(bytes) {}
    ssize_t read(char* buffer, std::size_t size) override;

private:
    std::string_view m_rest;
};

// A stdio stream (which may have read ahead into its own buffer, or be a memory stream): read up
// to a line end at most, so that a line that has arrived on a pipe is handed out at once.
class StdioSource final : public ByteSource {
public:
    explicit StdioSource(std::FILE* file) : m_file(file) {}
    ssize_t read(char* buffer, std::size_t size) override;

private:
    std::FILE* m_file;
};

} // namespace canlog
