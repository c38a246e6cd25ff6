/*
 * Turns one line of a candump log into a CandumpLine. parseCandumpLine first tries readCommonLine,
 * a single pass over the usual shape: single spaces, a three-digit identifier, up to eight data
 * bytes and an optional R or T. On any mismatch it hands the text to parseCandumpLineInFull, which
 * trims the line, splits it into blank-separated fields and either classifies it or names the
 * fault. Both paths fill the same fields, so sameReading can hold their results together. The
 * views in a result point into the text passed in.
 */
#include "canlog/candump_line.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace {

constexpr std::size_t kStandardIdDigits = 3;
constexpr std::size_t kExtendedIdDigits = 8; // also error frames, which carry a flag in the top bits
// The largest 11-bit identifier: "800" is valid hexadecimal but too large for a standard frame.
constexpr std::uint32_t kMaxStandardId = 0x7FF;
constexpr std::size_t kMaxClassicBytes = 8;
constexpr std::size_t kMaxFdBytes = 64;
constexpr std::uint32_t kErrorFlag = 0x20000000;  // candump prints it as part of the identifier
// The largest 29-bit identifier. It is tested only after the error flag, because that flag lies
// above this range.
constexpr std::uint32_t kMaxExtendedId = 0x1FFFFFFF;

// Every byte's value as a hexadecimal digit, or -1: one look-up per digit, as lines come by millions.
constexpr std::array<std::int8_t, 256> kHexValues = [] {
    // The braces zero every entry, and the loop then overwrites each of the 256 entries.
    std::array<std::int8_t, 256> values{};
    for (int c = 0; c < 256; ++c) {
        if (c >= '0' && c <= '9')
            values[c] = static_cast<std::int8_t>(c - '0');
        else if (c >= 'A' && c <= 'F')
            values[c] = static_cast<std::int8_t>(c - 'A' + 10);
        else if (c >= 'a' && c <= 'f')
            values[c] = static_cast<std::int8_t>(c - 'a' + 10);
        else
            values[c] = -1;
    }
    return values;
}();

// The cast makes bytes above 0x7F index 128–255 instead of giving a negative index.
int hexValue(char c) { return kHexValues[static_cast<unsigned char>(c)]; }

bool isHex(std::string_view text)
{
    for (char c : text) {
        if (hexValue(c) < 0)
            return false;
    }
    // The loop lets empty text through, so it is refused here: an identifier needs at least one
    // digit.
    return !text.empty();
}

// Pairs of hexadecimal digits, at most maxBytes of them; no data at all is fine.
bool isHexBytes(std::string_view text, std::size_t maxBytes)
{
    // The empty() test comes first because isHex refuses empty text. So "" passes, "1" fails as
    // odd, and 18 digits fail for maxBytes 8.
    return text.size() % 2 == 0 && text.size() <= 2 * maxBytes && (text.empty() || isHex(text));
}

bool isDigits(std::string_view text)
{
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    // This refuses an empty half, so "12." and ".5" are not seconds.fraction.
    return !text.empty();
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view text)
{
    const char* begin = text.data();
    const char* end = begin + text.size();
    // Line breaks are stripped only from the end and blanks from both ends, so " x\r\n" gives "x".
    while (end != begin && (isBlank(end[-1]) || end[-1] == '\r' || end[-1] == '\n'))
        --end;
    while (begin != end && isBlank(*begin))
        ++begin;
    return {begin, static_cast<std::size_t>(end - begin)};
}

// Next blank-separated field; empty at the end of the line. (Pointers, not view calls: this runs
// five times for each of millions of lines.)
std::string_view nextField(std::string_view& rest)
{
    const char* at = rest.data();
    const char* const end = at + rest.size();
    // Leading blanks are skipped and the field runs to the next blank. `rest` then starts just
    // after the field, so each call continues where the last one stopped.
    while (at != end && isBlank(*at))
        ++at;
    const char* const start = at;
    while (at != end && !isBlank(*at))
        ++at;
    rest = {at, static_cast<std::size_t>(end - at)};
    return {start, static_cast<std::size_t>(at - start)};
}

// Every other field keeps its default, so content stays Nothing.
CandumpLine malformed(std::string error)
{
    CandumpLine line;
    line.kind = CandumpLineKind::Malformed;
    line.error = std::move(error);
    return line;
}

// "R" or "R<length digit>" of a remote frame.
bool isRemote(std::string_view payload)
{
    // A bare "R" has no length; "R0" to "R8" carry one, while "R9" or "R10" is refused.
    return payload == "R" || (payload.size() == 2 && payload[0] == 'R' && payload[1] >= '0' && payload[1] <= '8');
}

// The data bytes of an even number of hexadecimal digits (at most 16) into `data`; false, with
// `data` all 0, when one of them is no digit.
bool readDataBytes(std::string_view digits, std::array<std::uint8_t, 8>& data)
{
    // A digit's value is 0–15 and never sets the sign bit, while -1 has every bit set. So OR-ing
    // all the values leaves `invalid` negative once any character is not a digit.
    int invalid = 0; // any digit's -1 shows in the sign bit
    // An odd last digit would be skipped, so every caller checks the length is even first.
    for (std::size_t i = 0; i < digits.size() / 2; ++i) {
        const int high = hexValue(digits[2 * i]);
        const int low = hexValue(digits[2 * i + 1]);
        invalid |= high | low;
        data[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    if (invalid < 0)
        data = {};
    return invalid >= 0;
}

// The shape nearly every line of a long log has: "(1700000000.123456) can0 314#288A2488943CB400",
// single spaces, a standard identifier, up to 8 data bytes, perhaps " R" or " T" and nothing after.
// Read in one pass; false for anything else (blanks, remote, extended, error and FD frames,
// comments, faults), which the full reading takes, with the same result for this shape.
bool readCommonLine(std::string_view text, CandumpLine& line)
{
    // Only one line break, "\n" or "\r\n", is removed here.
    if (text.ends_with('\n'))
        text.remove_suffix(text.ends_with("\r\n") ? 2 : 1);
    const char* at = text.data();
    const char* const end = at + text.size();
    // Anything else the full reading would trim, such as a trailing blank or a second '\r', sends
    // the line there instead.
    if (at == end || *at != '(' || isBlank(end[-1]) || end[-1] == '\r' || end[-1] == '\n')
        return false;
    const char* const time = ++at;
    std::uint64_t microseconds = 0;
    // The unsigned cast makes characters below '0' wrap to large values, so one comparison tests
    // for a digit. Seconds and fraction digits go into one number, e.g. "(12.5)" gives 12, then
    // 125, then 12500000 after padding.
    while (at != end && static_cast<unsigned>(*at - '0') < 10)
        microseconds = microseconds * 10 + static_cast<std::uint64_t>(*at++ - '0');
    // At least one seconds digit, followed by a point, is needed.
    if (at == time || at == end || *at != '.')
        return false;
    const char* const fraction = ++at;
    int fractionDigits = 0;
    for (; at != end && static_cast<unsigned>(*at - '0') < 10; ++at) {
        if (fractionDigits < 6) { // finer than a microsecond: cut, as candumpMicroseconds does
            microseconds = microseconds * 10 + static_cast<std::uint64_t>(*at - '0');
            ++fractionDigits;
        }
    }
    // At least one fraction digit is needed, and then exactly ") " before the interface.
    if (at == fraction || end - at < 2 || at[0] != ')' || at[1] != ' ')
        return false;
    for (; fractionDigits < 6; ++fractionDigits)
        microseconds *= 10;
    // The time text runs from after '(' up to ')', as in the full reading.
    const std::string_view timeText(time, static_cast<std::size_t>(at - time));
    at += 2;
    const char* const interface = at;
    while (at != end && !isBlank(*at))
        ++at;
    // The interface must not be empty and is followed by exactly one space and then the frame.
    if (at == interface || end - at < 2 || at[0] != ' ' || isBlank(at[1]))
        return false;
    const std::string_view interfaceText(interface, static_cast<std::size_t>(at - interface));
    ++at;
    // The fourth character must be '#', so an 8-digit identifier like "12345678#" fails here,
    // since at[3] is '4'.
    if (end - at < 4 || at[3] != '#')
        return false;
    const int digits[3] = {hexValue(at[0]), hexValue(at[1]), hexValue(at[2])};
    if ((digits[0] | digits[1] | digits[2]) < 0)
        return false;
    // For example, "314" gives 3<<8 | 1<<4 | 4 = 0x314.
    const auto id = static_cast<std::uint32_t>(digits[0] << 8 | digits[1] << 4 | digits[2]);
    // For example, "800" gives 0x800, which falls back so the full reading reports it as
    // malformed.
    if (id > kMaxStandardId)
        return false;
    at += 4;
    const char* const payload = at;
    while (at != end && !isBlank(*at))
        ++at;
    const auto payloadSize = static_cast<std::size_t>(at - payload);
    // An odd count or more than 16 digits falls back. This catches a bare "R" and any stray
    // character.
    if (payloadSize % 2 != 0 || payloadSize > 2 * kMaxClassicBytes)
        return false;
    canlog::Direction direction = canlog::Direction::Unknown;
    if (at != end) {
        // Only exactly " R" or " T" may follow; two spaces or any further text falls back.
        if (end - at != 2 || at[0] != ' ' || (at[1] != 'R' && at[1] != 'T'))
            return false;
        direction = at[1] == 'R' ? canlog::Direction::Received : canlog::Direction::Transmitted;
    }
    // A non-hex character in the payload falls back, as with "R8" of a remote frame or the '#'
    // that starts CAN FD data.
    if (!readDataBytes({payload, payloadSize}, line.frame.data))
        return false;
    // Fields are set only after every check has passed, with the same values the full reading
    // gives for this shape.
    line.kind = CandumpLineKind::StandardDataFrame;
    line.content = CandumpContent::Frame;
    line.time = timeText;
    line.microseconds = microseconds;
    line.interface = interfaceText;
    line.direction = direction;
    line.frame.id = id;
    line.frame.length = static_cast<std::uint8_t>(payloadSize / 2);
    line.record = canlog::loggedFrameOf(line.frame);
    return true;
}

} // namespace

// The CandumpLine filled by a failed fast pass is dropped, because the full reading builds its
// own.
CandumpLine parseCandumpLine(std::string_view text)
{
    CandumpLine line;
    if (readCommonLine(text, line))
        return line;
    return parseCandumpLineInFull(text);
}

CandumpLine parseCandumpLineInFull(std::string_view text)
{
    // Blank lines, and comment lines starting with '#', are NotARecord with content Nothing.
    text = trimmed(text);
    CandumpLine line;
    if (text.empty() || text.front() == '#') { // blank or a comment
        line.kind = CandumpLineKind::NotARecord;
        return line;
    }

    std::string_view rest = text;
    const std::string_view stamp = nextField(rest);
    // The first field must be "(…)" with at least the two parentheses.
    if (stamp.size() < 2 || stamp.front() != '(' || stamp.back() != ')')
        return malformed("expected a time stamp in parentheses at the start");
    const std::string_view time = stamp.substr(1, stamp.size() - 2);
    const std::size_t point = time.find('.');
    // For example, "1.5" passes, while "1.2.3" fails because "2.3" is not all digits.
    if (point == std::string_view::npos || !isDigits(time.substr(0, point)) || !isDigits(time.substr(point + 1)))
        return malformed("time stamp is not seconds.fraction");
    line.microseconds = candumpMicroseconds(time);

    const std::string_view interface = nextField(rest);
    const std::string_view frame = nextField(rest);
    if (interface.empty() || frame.empty())
        return malformed("expected an interface and a frame after the time stamp");
    // At most one field may follow the frame, and it must be R or T; anything more is malformed.
    const std::string_view direction = nextField(rest);
    if (!direction.empty() && direction != "R" && direction != "T")
        return malformed("unexpected text after the frame");
    if (!nextField(rest).empty())
        return malformed("unexpected text after the frame");

    // This is the first '#', so for CAN FD "##" the payload begins with '#'.
    const std::size_t hash = frame.find('#');
    if (hash == std::string_view::npos)
        return malformed("frame has no '#'");
    const std::string_view idText = frame.substr(0, hash);
    const std::string_view payload = frame.substr(hash + 1);
    if (!isHex(idText) || (idText.size() != kStandardIdDigits && idText.size() != kExtendedIdDigits))
        return malformed("identifier is not 3 or 8 hexadecimal digits");

    line.time = time;
    line.interface = interface;
    if (direction == "R")
        line.direction = canlog::Direction::Received;
    else if (direction == "T")
        line.direction = canlog::Direction::Transmitted;
    line.kind = CandumpLineKind::NotARecord;
    std::uint32_t id = 0;
    // Eight hex digits fill 32 bits exactly, e.g. "20000080" gives 0x20000080.
    for (char c : idText)
        id = id << 4 | static_cast<std::uint32_t>(hexValue(c));
    const bool extended = idText.size() == kExtendedIdDigits;
    // CAN FD ("##") and remote frames are well formed but carry no radar object.
    if (!payload.empty() && payload.front() == '#') {
        // The FD payload is '#', one flags digit, then up to 64 bytes. For example, "123##1AABB"
        // gives the payload "#1AABB" with flags '1' and bytes "AABB".
        if (payload.size() < 2 || hexValue(payload[1]) < 0 || !isHexBytes(payload.substr(2), kMaxFdBytes))
            return malformed("CAN FD data is not a flags digit and hexadecimal bytes");
        line.content = CandumpContent::CanFd;
        return line;
    }
    if (extended && (id & kErrorFlag) != 0) {
        // An error frame's payload may take either the remote form or the data-byte form.
        if (!isRemote(payload) && !isHexBytes(payload, kMaxClassicBytes))
            return malformed("data is not up to 8 bytes of hexadecimal digit pairs");
        line.content = CandumpContent::ErrorFrame;
        return line;
    }
    if (extended && id > kMaxExtendedId)
        return malformed("extended identifier is above 0x1FFFFFFF");
    if (!extended && id > kMaxStandardId)
        return malformed("standard identifier is above 0x7FF");

    line.content = CandumpContent::Frame;
    line.frame.id = id;
    line.frame.extended = extended;
    if (isRemote(payload)) {
        line.frame.remote = true;
        // "R3" gives a length of 3 and "R" gives 0; the data stays all zero.
        line.frame.length = static_cast<std::uint8_t>(payload.size() == 2 ? payload[1] - '0' : 0);
        return line;
    }
    if (payload.size() % 2 != 0 || payload.size() > 2 * kMaxClassicBytes)
        return malformed("data is not up to 8 bytes of hexadecimal digit pairs");
    if (!readDataBytes(payload, line.frame.data))
        return malformed("data is not up to 8 bytes of hexadecimal digit pairs");
    line.frame.length = static_cast<std::uint8_t>(payload.size() / 2);
    // An extended data frame is read into `frame` but stays NotARecord, with no `record`.
    if (extended)
        return line;

    line.kind = CandumpLineKind::StandardDataFrame;
    line.record = canlog::loggedFrameOf(line.frame);
    return line;
}

// For example, "12.3456789" takes 12, then six fraction digits (345678), and drops the 9, giving
// 12345678. "7" has no point and is scaled to 7000000.
std::uint64_t candumpMicroseconds(std::string_view time)
{
    std::uint64_t microseconds = 0;
    int fractionDigits = -1; // -1 until the point
    for (char c : time) {
        if (c == '.') {
            fractionDigits = 0;
            continue;
        }
        // Reading stops at the first other character, so anything after it has no effect.
        if (c < '0' || c > '9')
            break;
        if (fractionDigits >= 6)
            continue; // finer than a microsecond
        microseconds = microseconds * 10 + static_cast<std::uint64_t>(c - '0');
        if (fractionDigits >= 0)
            ++fractionDigits;
    }
    // A fraction shorter than six digits, or no point at all, is padded with factors of ten.
    for (int digits = fractionDigits < 0 ? 0 : fractionDigits; digits < 6; ++digits)
        microseconds *= 10;
    return microseconds;
}

bool sameReading(const CandumpLine& a, const CandumpLine& b)
{
    // The record's data bytes are compared with memcmp over the whole array, and the other fields
    // with their own ==.
    return a.kind == b.kind && a.content == b.content && a.time == b.time && a.microseconds == b.microseconds
           && a.interface == b.interface && a.direction == b.direction && a.error == b.error && a.frame == b.frame
           && a.record.id == b.record.id && a.record.dataLength == b.record.dataLength
           && std::memcmp(a.record.data, b.record.data, sizeof a.record.data) == 0;
}
