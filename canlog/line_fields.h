#pragma once
// The pieces of a text log's line the line parsers share: its blank-separated fields, and a number
// of a given base within a limit.

#include <cstdint>
#include <string_view>
#include <vector>

namespace canlog {

inline bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::vector<std::string_view> fieldsOf(std::string_view text);

// A number in base 10 or 16 of at most 10 digits that fits `max`; false for anything else.
bool parseNumber(std::string_view text, int base, std::uint32_t max, std::uint32_t& value);

} // namespace canlog
