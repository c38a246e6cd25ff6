#pragma once
// Small text helpers shared by the configuration and script parsers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace canl2 {

// Splits at blanks and tabs; a '#' starts a comment that runs to the end of the line.
std::vector<std::string_view> splitFields(std::string_view line);

// Decimal, or hexadecimal with a 0x prefix; an optional leading '-' for signed values.
std::optional<std::uint32_t> parseUnsigned(std::string_view text);
std::optional<std::int32_t> parseSigned(std::string_view text);

// Calls onLine(lineNumber, fields) for each line that has fields; stops at the first false.
template <typename OnLine>
bool forEachLine(std::string_view text, OnLine onLine)
{
    std::size_t number = 0;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const auto line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        ++number;
        auto fields = splitFields(line);
        if (!fields.empty() && !onLine(number, fields))
            return false;
    }
    return true;
}

// What a file that is no regular file is, for a refusal: "a directory", "a FIFO", …
const char* fileKindOf(mode_t mode);

// Reads a configuration or script file whole. Only a regular file of at most maxBytes is read:
// a FIFO, a device (/dev/zero) or a directory is refused at once, before anything is read, and
// so is a file that is or grows larger. The error names the file and the reason.
std::optional<std::string> readWholeFile(const std::string& path, std::size_t maxBytes, std::string& error);

} // namespace canl2
