/*
 * Formats text, zero-padded decimals and hexadecimal into a fixed member buffer and sends it out
 * with write(2), without allocating or using C library formatting. Every formatter goes through
 * put, which flushes whenever the buffer is full, and the destructor flushes whatever is left.
 */
#include "crashrpt/fd_writer.h"

#include <cerrno>
#include <unistd.h>

namespace crashrpt::detail {

bool writeAll(int fd, const char* data, std::size_t length)
{
    // A short write moves data forward by the bytes written and loops again; EINTR retries the
    // same bytes.
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

std::size_t textLength(const char* text)
{
    std::size_t n = 0;
    while (text[n] != '\0')
        ++n;
    return n;
}

void FdWriter::put(char c)
{
    if (m_used == sizeof m_buffer)
        flush();
    m_buffer[m_used++] = c;
}

void FdWriter::flush()
{
    // Write errors are ignored and the buffer is emptied anyway, so later output still goes out; a
    // negative fd discards it.
    if (m_used > 0 && m_fd >= 0)
        writeAll(m_fd, m_buffer, m_used);
    m_used = 0;
}

FdWriter& FdWriter::text(const char* text, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i)
        put(text[i]);
    return *this;
}

FdWriter& FdWriter::text(const char* text)
{
    return text ? this->text(text, textLength(text)) : this->text("(null)");
}

FdWriter& FdWriter::decimal(long long value, int width)
{
    char digits[24];
    int n = 0;
    const bool negative = value < 0;
    // Negating in unsigned arithmetic also covers the most negative value, whose magnitude a long
    // long cannot hold.
    unsigned long long magnitude = negative ? 0ULL - static_cast<unsigned long long>(value)
                                            : static_cast<unsigned long long>(value);
    do {
        digits[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    // Padding is added after the reversed digits, e.g. 7 at width 3 gives 7,0,0 and prints 007,
    // with any sign before it.
    while (n < width && n < static_cast<int>(sizeof digits))
        digits[n++] = '0';
    if (negative)
        put('-');
    while (n > 0)
        put(digits[--n]);
    return *this;
}

FdWriter& FdWriter::decimal(long long value)
{
    return decimal(value, 1);
}

FdWriter& FdWriter::hex(std::uintptr_t value, int minDigits)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    text("0x");
    bool leading = true;
    for (int digit = static_cast<int>(sizeof value * 2) - 1; digit >= 0; --digit) {
        const unsigned nibble = (value >> (digit * 4)) & 0xF;
        // Zero nibbles are skipped only above minDigits and never the last one, so 0x1a with
        // minDigits 1 prints 0x1a and 0 prints 0x0.
        leading = leading && nibble == 0 && digit >= minDigits && digit > 0;
        if (!leading)
            put(kDigits[nibble]);
    }
    return *this;
}

} // namespace crashrpt::detail
