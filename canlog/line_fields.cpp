/*
 * Splits a text log's line into fields and reads bounded numbers, as small functions over views of
 * the caller's text; nothing is copied, so fields stay valid only as long as that text.
 */
#include "canlog/line_fields.h"

namespace canlog {

// Each field is a run of non-blank bytes, so leading, trailing and repeated blanks give no empty
// fields: "  can0  310 " gives "can0" and "310", and empty text gives none.
std::vector<std::string_view> fieldsOf(std::string_view text)
{
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && isBlank(text[at]))
            ++at;
        std::size_t end = at;
        while (end < text.size() && !isBlank(text[end]))
            ++end;
        if (end > at)
            fields.push_back(text.substr(at, end - at));
        at = end;
    }
    return fields;
}

bool parseNumber(std::string_view text, int base, std::uint32_t max, std::uint32_t& value)
{
    // Ten digits keep the sum within 64 bits (at most 16^10 - 1), so it is checked against `max`
    // only once, at the end.
    if (text.empty() || text.size() > 10)
        return false;
    std::uint64_t result = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return false;
        result = result * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
    }
    // Example: "800" in base 16 is 2048, which fails a `max` of 0x7FF; on false `value` is left as
    // it was.
    if (result > max)
        return false;
    value = static_cast<std::uint32_t>(result);
    return true;
}

} // namespace canlog
