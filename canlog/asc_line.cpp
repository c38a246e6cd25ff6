/*
 * Parses the lines of an ASC text log one at a time into an AscLine whose kind says what the line
 * is: nothing, a header, a classic frame, a CAN FD frame, an error frame, another event, or a
 * malformed line with its reason. Each line is split into fields by fieldsOf. parseAscLine then
 * sorts it by its words into a header line, or reads it as an event with a leading time stamp in
 * seconds. The base of numbers is not remembered here: the caller passes the decimal flag, which a
 * "base" header line reports in its AscLine. ascDateMicroseconds turns the dates of "date" and
 * "Begin Triggerblock" lines into local-time microseconds since the epoch. looksLikeAsc tells
 * whether one line reads as a header or a frame of this format.
 */
#include "canlog/asc_line.h"

#include "canlog/line_fields.h"

#include <cctype>
#include <ctime>
#include <vector>

namespace canlog {

namespace {

constexpr std::uint32_t kMaxStandardId = 0x7FF;
constexpr std::uint32_t kMaxExtendedId = 0x1FFFFFFF;
constexpr int kMaxClassicBytes = 8;

// Compares as unsigned char because std::tolower of a negative char value is undefined; different
// lengths never match.
bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// An empty view is not digits, so "12." and ".5" both fail in parseSeconds.
bool isDigits(std::string_view text)
{
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return !text.empty();
}

// "12.345678": seconds with a fraction, finer than a microsecond cut.
bool parseSeconds(std::string_view text, std::uint64_t& microseconds)
{
    // Both sides of the point must be digits and the integer part at most 12 digits, so the value
    // with its six fraction digits stays below 10^18 and fits in 64 bits.
    const std::size_t point = text.find('.');
    if (point == std::string_view::npos || !isDigits(text.substr(0, point)) || !isDigits(text.substr(point + 1))
        || point > 12)
        return false;
    std::uint64_t value = 0;
    for (char c : text.substr(0, point))
        value = value * 10 + static_cast<unsigned>(c - '0');
    std::string_view fraction = text.substr(point + 1);
    // The fraction is padded or cut to exactly six digits: "12.345678" gives 12345678, "1.5" gives
    // 1500000 and "0.1234567" gives 123456.
    for (int i = 0; i < 6; ++i)
        value = value * 10 + (i < static_cast<int>(fraction.size()) ? static_cast<unsigned>(fraction[i] - '0') : 0);
    microseconds = value;
    return true;
}

AscLine malformed(std::string error)
{
    AscLine line;
    line.kind = AscLineKind::Malformed;
    line.error = std::move(error);
    return line;
}

AscLine ofKind(AscLineKind kind)
{
    AscLine line;
    line.kind = kind;
    return line;
}

bool startsWithWord(const std::vector<std::string_view>& fields, std::string_view word)
{
    return !fields.empty() && equalsIgnoringCase(fields[0], word);
}

AscLine parseHeader(const std::vector<std::string_view>& fields, std::string_view text)
{
    AscLine line = ofKind(AscLineKind::Header);
    if (startsWithWord(fields, "date")) {
        // The date is whatever follows the first occurrence of the word in the raw text; an
        // unreadable date sets start to no value instead of making the line malformed.
        line.start = ascDateMicroseconds(text.substr(text.find(fields[0]) + fields[0].size()));
        return line;
    }
    if (startsWithWord(fields, "base")) {
        if (fields.size() < 2 || (!equalsIgnoringCase(fields[1], "hex") && !equalsIgnoringCase(fields[1], "dec")))
            return malformed("\"base\" is not followed by hex or dec");
        line.decimal = equalsIgnoringCase(fields[1], "dec");
        // The time stamp mode is optional: "base hex" alone leaves relative as AscLine sets it,
        // and a third word other than "timestamps" is ignored.
        if (fields.size() >= 4 && equalsIgnoringCase(fields[2], "timestamps")) {
            if (!equalsIgnoringCase(fields[3], "absolute") && !equalsIgnoringCase(fields[3], "relative"))
                return malformed("time stamps are neither absolute nor relative");
            line.relative = equalsIgnoringCase(fields[3], "relative");
        }
        return line;
    }
    // "Begin Triggerblock [date]"
    const std::size_t word = text.find(fields[1]) + fields[1].size();
    line.start = ascDateMicroseconds(text.substr(word));
    return line;
}

bool isHeaderLine(const std::vector<std::string_view>& fields)
{
    if (startsWithWord(fields, "date") || startsWithWord(fields, "base"))
        return true;
    if (fields.size() >= 2 && (startsWithWord(fields, "begin") || startsWithWord(fields, "end"))
        && equalsIgnoringCase(fields[1], "triggerblock"))
        return true;
    if (fields.size() >= 3 && equalsIgnoringCase(fields[fields.size() - 2], "events")
        && equalsIgnoringCase(fields.back(), "logged"))
        return true; // "internal events logged", "no internal events logged"
    return false;
}

// "310", "18FF0314x" (extended) into the frame; the reason when it is no identifier.
const char* parseIdentifier(std::string_view text, bool decimal, LogFrame& frame)
{
    // A trailing x marks an extended identifier; a lone "x" is kept and then fails as a number.
    if (text.size() > 1 && (text.back() == 'x' || text.back() == 'X')) {
        frame.extended = true;
        text.remove_suffix(1);
    }
    // Null means success, so callers test the reason in an if-initialiser; the upper limit follows
    // the identifier kind and the base follows the header.
    if (parseNumber(text, decimal ? 10 : 16, frame.extended ? kMaxExtendedId : kMaxStandardId, frame.id))
        return nullptr;
    return frame.extended ? "extended identifier is not a number up to 0x1FFFFFFF"
                          : "standard identifier is not a number up to 0x7FF";
}

// <channel> <id>[x] <Rx|Tx> d <dlc> <bytes> … | r [dlc]
AscLine parseFrame(const std::vector<std::string_view>& fields, bool decimal)
{
    AscLine line = ofKind(AscLineKind::Frame);
    line.channel = fields[1];
    LogFrame& frame = line.frame;
    if (const char* error = parseIdentifier(fields[2], decimal, frame))
        return malformed(error);
    // parseAscLine only calls this with at least four fields and Rx or Tx in the fourth; d or r
    // needs a fifth.
    if (fields.size() < 5)
        return malformed("expected Rx or Tx and d or r after the identifier");
    if (fields[3] == "Rx")
        line.direction = Direction::Received;
    else if (fields[3] == "Tx")
        line.direction = Direction::Transmitted;
    else
        return malformed("expected Rx or Tx after the identifier");

    std::uint32_t length = 0;
    // A remote frame carries no bytes; its optional length is hexadecimal up to 8 whatever the
    // base, and a missing one gives length 0.
    if (fields[4] == "r" || fields[4] == "R") {
        frame.remote = true;
        if (fields.size() >= 6 && !parseNumber(fields[5], 16, kMaxClassicBytes, length))
            return malformed("remote frame length is not 0 to 8");
        frame.length = static_cast<std::uint8_t>(length);
        return line;
    }
    if (fields[4] != "d" && fields[4] != "D")
        return malformed("expected d (data) or r (remote) after the direction");
    // The length takes a DLC up to 15, but at most 8 bytes are read: "d c" (12) needs and stores 8
    // bytes, and later fields are ignored.
    if (fields.size() < 6 || !parseNumber(fields[5], 16, 15, length))
        return malformed("expected the data length after d");
    const std::uint32_t bytes = length > kMaxClassicBytes ? kMaxClassicBytes : length;
    if (fields.size() < 6 + bytes)
        return malformed("fewer data bytes than the length says");
    for (std::uint32_t i = 0; i < bytes; ++i) {
        std::uint32_t value = 0;
        // With hexadecimal numbers a byte must have exactly two digits, so "5" is refused and "05"
        // taken; decimal bytes may have any length up to 255.
        if (!parseNumber(fields[6 + i], decimal ? 10 : 16, 0xFF, value) || (!decimal && fields[6 + i].size() != 2))
            return malformed("data byte " + std::to_string(i + 1) + " is not a byte");
        frame.data[i] = static_cast<std::uint8_t>(value);
    }
    frame.length = static_cast<std::uint8_t>(bytes);
    return line;
}

// <time> CANFD <channel> <Rx|Tx> <id>[x] [name] <brs> <esi> <dlc> <length> <bytes…> <duration>
// <bit count> <flags> …: the flags (hexadecimal) tell an FD frame (EDL, 0x1000) from a classic one
// (log2asc -f writes every frame so), and a remote frame (0x10).
AscLine parseFdLine(const std::vector<std::string_view>& fields, bool decimal)
{
    constexpr std::uint32_t kFdFlag = 0x1000;
    constexpr std::uint32_t kRemoteFlag = 0x10;
    // Field 2 is the channel, field 3 the direction and field 4 the identifier: the direction
    // comes before the identifier here, unlike classic lines.
    if (fields.size() < 5 || (fields[3] != "Rx" && fields[3] != "Tx") || !isDigits(fields[2]))
        return malformed("expected the channel, Rx or Tx and the identifier after CANFD");
    AscLine line = ofKind(AscLineKind::Frame);
    line.channel = fields[2];
    line.direction = fields[3] == "Rx" ? Direction::Received : Direction::Transmitted;
    LogFrame& frame = line.frame;
    if (const char* error = parseIdentifier(fields[4], decimal, frame))
        return malformed(error);
    std::size_t at = 5;
    // A word that is neither 0 nor 1 cannot be BRS, so it is taken as the symbolic name and
    // skipped.
    if (at < fields.size() && fields[at] != "0" && fields[at] != "1")
        ++at; // the symbolic name
    std::uint32_t dlc = 0, bytes = 0, flags = 0;
    // DLC is read as hexadecimal up to 15 and the data length as decimal up to 64, whatever the
    // base.
    if (fields.size() < at + 4 || !parseNumber(fields[at + 2], 16, 15, dlc) || !parseNumber(fields[at + 3], 10, 64, bytes))
        return malformed("expected BRS, ESI, DLC and data length after the identifier");
    const std::size_t dataAt = at + 4;
    // The flags follow the bytes, the duration and the bit count: with no name at is 5, and 8
    // bytes put the flags at field 9 + 8 + 2 = 19.
    const std::size_t flagsAt = dataAt + bytes + 2;
    if (fields.size() <= flagsAt || !parseNumber(fields[flagsAt], 16, 0xFFFFFFFF, flags))
        return malformed("fewer fields than the data length and the flags need");
    // An FD frame comes back as a bare CanFd line with no channel, identifier or data;
    // parseAscLine adds only its time stamp.
    if (flags & kFdFlag)
        return ofKind(AscLineKind::CanFd);
    if (bytes > kMaxClassicBytes)
        return malformed("a classic frame of more than 8 data bytes");
    if (flags & kRemoteFlag) {
        frame.remote = true;
        // A remote frame takes its length from the DLC, capped at 8, and reads no bytes.
        frame.length = static_cast<std::uint8_t>(dlc > kMaxClassicBytes ? kMaxClassicBytes : dlc);
        return line;
    }
    for (std::uint32_t i = 0; i < bytes; ++i) {
        std::uint32_t value = 0;
        // Unlike classic lines, bytes here are not held to two digits.
        if (!parseNumber(fields[dataAt + i], decimal ? 10 : 16, 0xFF, value))
            return malformed("data byte " + std::to_string(i + 1) + " is not a byte");
        frame.data[i] = static_cast<std::uint8_t>(value);
    }
    frame.length = static_cast<std::uint8_t>(bytes);
    return line;
}

int monthOf(std::string_view name)
{
    static constexpr std::string_view kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                   "jul", "aug", "sep", "oct", "nov", "dec"};
    // Only the first three letters count, so "Sep" and "September" both give 8, the tm_mon
    // numbering; shorter names give -1.
    if (name.size() < 3)
        return -1;
    for (int i = 0; i < 12; ++i) {
        if (equalsIgnoringCase(name.substr(0, 3), kMonths[i]))
            return i;
    }
    return -1;
}

} // namespace

std::optional<std::int64_t> ascDateMicroseconds(std::string_view text)
{
    // [weekday] month day H:M:S[.fraction] [am|pm] year
    std::vector<std::string_view> fields = fieldsOf(text);
    std::size_t at = 0;
    // The first field is a weekday only when it is not a month; month, day, clock and year must
    // follow, with am or pm allowed between clock and year.
    if (at < fields.size() && monthOf(fields[at]) < 0)
        ++at; // the weekday
    if (fields.size() < at + 4)
        return std::nullopt;
    std::tm tm{};
    tm.tm_mon = monthOf(fields[at]);
    std::uint32_t day = 0, year = 0, hour = 0, minute = 0, second = 0;
    if (tm.tm_mon < 0 || !parseNumber(fields[at + 1], 10, 31, day))
        return std::nullopt;
    const std::string_view clock = fields[at + 2];
    const std::size_t colon1 = clock.find(':');
    const std::size_t colon2 = clock.find(':', colon1 == std::string_view::npos ? 0 : colon1 + 1);
    if (colon1 == std::string_view::npos || colon2 == std::string_view::npos)
        return std::nullopt;
    const std::size_t point = clock.find('.', colon2);
    const std::string_view secondText = clock.substr(colon2 + 1, point == std::string_view::npos ? clock.npos : point - colon2 - 1);
    std::uint64_t fraction = 0;
    if (!parseNumber(clock.substr(0, colon1), 10, 23, hour) || !parseNumber(clock.substr(colon1 + 1, colon2 - colon1 - 1), 10, 59, minute)
        || !parseNumber(secondText, 10, 60, second))
        return std::nullopt;
    // The fraction is read by putting a 0 before the point: ".25" becomes "0.25", 250000
    // microseconds; a point with no digits after it fails the whole date.
    if (point != std::string_view::npos && !parseSeconds(std::string("0") + std::string(clock.substr(point)), fraction))
        return std::nullopt;
    std::size_t yearAt = at + 3;
    if (equalsIgnoringCase(fields[yearAt], "am") || equalsIgnoringCase(fields[yearAt], "pm")) {
        // 12-hour clock: 12 am becomes 0, 12 pm stays 12 and 3 pm becomes 15; hour 0 with am or pm
        // is refused.
        if (hour < 1 || hour > 12)
            return std::nullopt;
        hour = hour % 12 + (equalsIgnoringCase(fields[yearAt], "pm") ? 12 : 0);
        ++yearAt;
    }
    if (yearAt >= fields.size() || !parseNumber(fields[yearAt], 10, 9999, year) || year < 1970)
        return std::nullopt;
    tm.tm_mday = static_cast<int>(day);
    tm.tm_year = static_cast<int>(year) - 1900;
    tm.tm_hour = static_cast<int>(hour);
    tm.tm_min = static_cast<int>(minute);
    tm.tm_sec = static_cast<int>(second);
    // With tm_isdst at -1, mktime decides daylight saving from the local time zone, so the result
    // is the local time as seconds since the epoch.
    tm.tm_isdst = -1;
    const std::time_t seconds = std::mktime(&tm);
    // A time mktime cannot represent is refused, and so is the one local time that maps to exactly
    // -1.
    if (seconds == static_cast<std::time_t>(-1))
        return std::nullopt;
    return static_cast<std::int64_t>(seconds) * 1000000 + static_cast<std::int64_t>(fraction);
}

bool looksLikeAsc(std::string_view text)
{
    // Decides from one line: a header counts, and otherwise the line must parse, with hexadecimal
    // numbers, as a frame, error frame or CAN FD frame; other events and malformed lines do not
    // count.
    const std::vector<std::string_view> fields = fieldsOf(text);
    if (isHeaderLine(fields))
        return true;
    const AscLine line = parseAscLine(text, false);
    return line.kind == AscLineKind::Frame || line.kind == AscLineKind::ErrorFrame || line.kind == AscLineKind::CanFd;
}

AscLine parseAscLine(std::string_view text, bool decimal)
{
    const std::vector<std::string_view> fields = fieldsOf(text);
    // A first field starting with // marks a comment line.
    if (fields.empty() || fields[0].starts_with("//"))
        return ofKind(AscLineKind::Nothing);
    // End Triggerblock and the events-logged lines are recognised but carry nothing, so they come
    // back as Nothing.
    if (isHeaderLine(fields)) {
        if (startsWithWord(fields, "date") || startsWithWord(fields, "base") || startsWithWord(fields, "begin"))
            return parseHeader(fields, text);
        return ofKind(AscLineKind::Nothing);
    }
    std::uint64_t microseconds = 0;
    if (!parseSeconds(fields[0], microseconds))
        return malformed("expected a time stamp in seconds or a header line");
    AscLine line;
    // Sorted by the fields after the time stamp: CANFD first, then a numeric channel with
    // ErrorFrame, then a numeric channel with Rx or Tx in the fourth field as a classic frame; any
    // other line with a time stamp is kept as an OtherEvent.
    if (fields.size() >= 2 && equalsIgnoringCase(fields[1], "CANFD")) {
        line = parseFdLine(fields, decimal);
        if (line.kind == AscLineKind::Malformed)
            return line;
    } else if (fields.size() >= 3 && isDigits(fields[1]) && equalsIgnoringCase(fields[2], "ErrorFrame")) {
        line = ofKind(AscLineKind::ErrorFrame);
    } else if (fields.size() >= 4 && isDigits(fields[1]) && (fields[3] == "Rx" || fields[3] == "Tx")) {
        line = parseFrame(fields, decimal);
        if (line.kind == AscLineKind::Malformed)
            return line;
    } else if (fields.size() >= 2) {
        line = ofKind(AscLineKind::OtherEvent);
    } else {
        return malformed("a time stamp and nothing else");
    }
    // Every event line that is not malformed gets its time stamp as written, whether the header
    // declared it absolute or relative.
    line.microseconds = microseconds;
    return line;
}

} // namespace canlog
