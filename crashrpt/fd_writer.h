#pragma once
// Formatted output to a file descriptor with async-signal-safe calls only (write(2)), through a
// buffer on the caller's stack: the crash handler writes its report with it.

#include <cstddef>
#include <cstdint>

namespace crashrpt::detail {

class FdWriter {
public:
    explicit FdWriter(int fd) : m_fd(fd) {}
    ~FdWriter() { flush(); }
    FdWriter(const FdWriter&) = delete;
    FdWriter& operator=(const FdWriter&) = delete;

    FdWriter& text(const char* text);
    FdWriter& text(const char* text, std::size_t length);
    FdWriter& decimal(long long value);
    // Zero-padded to width digits (at least).
    FdWriter& decimal(long long value, int width);
    // "0x" and at least minDigits hexadecimal digits (all of them by default, as for addresses).
    FdWriter& hex(std::uintptr_t value, int minDigits = static_cast<int>(sizeof(std::uintptr_t) * 2));
    void flush();

private:
    void put(char c);

    int m_fd;
    char m_buffer[1024];
    std::size_t m_used = 0;
};

// Writes all of length bytes, going on after interruptions. Returns false on an error.
bool writeAll(int fd, const char* data, std::size_t length);

// Length of a terminated text, without the C library.
std::size_t textLength(const char* text);

} // namespace crashrpt::detail
