/*
 * Text helpers for the configuration and script parsers: splitting lines into fields, reading
 * decimal or 0x numbers, and reading a whole file under a size cap. forEachLine in the header
 * feeds splitFields line by line. readWholeFile refuses anything but a regular file before reading
 * it, and checks the size both from fstat and while reading.
 */
#include "canl2/text_fields.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/std_streams.h"
#include "platform/unique_fd.h"

namespace canl2 {

std::vector<std::string_view> splitFields(std::string_view line)
{
    // The comment is cut before splitting, so a '#' inside a field also ends it: "0x12#x" gives
    // the field "0x12".
    if (const auto hash = line.find('#'); hash != std::string_view::npos)
        line = line.substr(0, hash);
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < line.size()) {
        // A '\r' counts as a blank, so lines ending in CRLF parse like the others.
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
            ++i;
        const auto start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
            ++i;
        if (i > start)
            fields.push_back(line.substr(start, i - start));
    }
    return fields;
}

std::optional<std::uint32_t> parseUnsigned(std::string_view text)
{
    int base = 10;
    // Exactly "0x" stays base 10 and then fails on the 'x'.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // Overflow, an empty string and trailing characters all reject; from_chars takes no sign for
    // unsigned values, so "--5" fails too.
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::optional<std::int32_t> parseSigned(std::string_view text)
{
    const bool negative = !text.empty() && text[0] == '-';
    if (negative)
        text.remove_prefix(1);
    const auto magnitude = parseUnsigned(text);
    // The negative range is one larger, so "-0x80000000" gives the smallest int32 and "0x80000000"
    // fails.
    if (!magnitude || *magnitude > (negative ? 0x80000000u : 0x7FFFFFFFu))
        return std::nullopt;
    // The subtraction wraps modulo 2^32: a magnitude of 5 gives 0xFFFFFFFB, which is -5.
    return negative ? static_cast<std::int32_t>(0u - *magnitude) : static_cast<std::int32_t>(*magnitude);
}

const char* fileKindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a regular file";
}

std::optional<std::string> readWholeFile(const std::string& path, std::size_t maxBytes, std::string& error)
{
    // Non-blocking, so that opening a FIFO nobody writes to does not wait for a writer.
    platform::UniqueFd fd(platform::aboveStandardStreams(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)));
    if (!fd) {
        error = path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    struct stat info{};
    if (::fstat(fd.get(), &info) != 0) {
        error = path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    if (!S_ISREG(info.st_mode)) {
        error = path + ": " + fileKindOf(info.st_mode) + ", not a regular file";
        return std::nullopt;
    }
    // Built once here for both the fstat check and the check while reading.
    const std::string tooLarge = path + ": larger than " + std::to_string(maxBytes) + " bytes";
    if (static_cast<std::uintmax_t>(info.st_size) > maxBytes) {
        error = tooLarge;
        return std::nullopt;
    }
    // The fstat size is only a first guess: a file reporting size 0 is still read, through the
    // growth below.
    std::string text(static_cast<std::size_t>(info.st_size), '\0');
    // Growth doubles, from at least 4096, up to maxBytes + 1. With maxBytes 10000 and an empty
    // start, the buffer goes 4096, 8192, then 10001.
    std::size_t filled = 0;
    for (;;) {
        // One byte more than the cap tells a file that grew since fstat.
        if (text.size() - filled == 0)
            text.resize(std::min(maxBytes + 1, std::max<std::size_t>(text.size() * 2, 4096)));
        const ssize_t n = ::read(fd.get(), text.data() + filled, text.size() - filled);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = path + ": " + std::strerror(errno);
            return std::nullopt;
        }
        // Zero bytes read is the end of the file.
        if (n == 0)
            break;
        filled += static_cast<std::size_t>(n);
        // This can only be exceeded once the buffer has grown to maxBytes + 1, that is, when the
        // file is larger than allowed.
        if (filled > maxBytes) {
            error = tooLarge;
            return std::nullopt;
        }
    }
    // Drops the unused part of the last growth.
    text.resize(filled);
    return text;
}

} // namespace canl2
