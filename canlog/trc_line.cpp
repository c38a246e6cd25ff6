/*
 * Parses the lines of a trc log. Header lines starting with ;$ update the TrcLayout: the file
 * version, the column letters in use and the start time. Every other line is split into fields and
 * walked letter by letter along layout.columns, so the caller must pass the same layout through
 * the whole file. A frame line yields its time offset, channel, direction, identifier and data.
 * Error, CAN FD and event lines are classified and returned without data, and any field that does
 * not parse gives a malformed line with a reason.
 */
#include "canlog/trc_line.h"

#include "canlog/line_fields.h"

#include <cmath>
#include <vector>

namespace canlog {

namespace {

constexpr std::uint32_t kMaxStandardId = 0x7FF;
constexpr std::uint32_t kMaxExtendedId = 0x1FFFFFFF;
// An identifier field of more than 4 hex digits is taken as extended.
constexpr std::size_t kStandardIdDigits = 4;
// Days from 1899-12-30 (the day count's origin) to 1970-01-01.
constexpr double kEpochDay = 25569.0;

// "1059.900" milliseconds (any number of fraction digits; finer than a microsecond cut).
bool parseMilliseconds(std::string_view text, std::uint64_t& microseconds)
{
    // Splits at the point; without a point there is no fraction. The fraction is cut to 3 digits
    // after all its digits are checked: "1059.9" gives 1059900 microseconds, and so does
    // "1059.9004".
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    // At most 12 whole digits keeps value * 1000 within 64 bits; an empty whole part, as in ".5",
    // is rejected.
    if (whole.empty() || whole.size() > 12)
        return false;
    std::uint64_t value = 0;
    for (char c : whole) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    for (char c : fraction) {
        if (c < '0' || c > '9')
            return false;
    }
    for (std::size_t i = 0; i < 3; ++i)
        value = value * 10 + (i < fraction.size() ? static_cast<unsigned>(fraction[i] - '0') : 0);
    microseconds = value;
    return true;
}

TrcLine ofKind(TrcLineKind kind)
{
    TrcLine line;
    line.kind = kind;
    return line;
}

TrcLine malformed(std::string error)
{
    TrcLine line;
    line.error = std::move(error);
    return line;
}

// Default column letters per version, used until a $COLUMNS line says otherwise: 1.0 gives NOILD,
// 1.3 and later 1.x give NOBTIRLD, 2.0 gives NOTIdlD and any later 2.x gives NOTBIdRLD.
std::string columnsOfVersion(int major, int minor)
{
    if (major >= 2)
        return minor == 0 ? "NOTIdlD" : "NOTBIdRLD";
    switch (minor) {
    case 0: return "NOILD";
    case 1: return "NOTILD";
    case 2: return "NOBTILD";
    default: return "NOBTIRLD";
    }
}

TrcLine parseHeader(std::string_view text, TrcLayout& layout)
{
    const std::size_t equals = text.find('=');
    const std::string_view name = text.substr(0, equals);
    std::string_view value = equals == std::string_view::npos ? std::string_view() : text.substr(equals + 1);
    // Trailing blanks are cut, so a value at the end of a padded line still parses.
    while (!value.empty() && isBlank(value.back()))
        value.remove_suffix(1);
    if (name == ";$FILEVERSION") {
        const std::size_t point = value.find('.');
        std::uint32_t major = 0, minor = 0;
        // ";$FILEVERSION=2.1" gives major 2, minor 1 and that version's columns; majors other than
        // 1 and 2 are refused.
        if (point == std::string_view::npos || !parseNumber(value.substr(0, point), 10, 9, major)
            || !parseNumber(value.substr(point + 1), 10, 9, minor) || major < 1 || major > 2)
            return malformed("a file version other than 1.0 to 2.1");
        layout.major = static_cast<int>(major);
        layout.minor = static_cast<int>(minor);
        layout.columns = columnsOfVersion(layout.major, layout.minor);
    } else if (name == ";$STARTTIME") {
        // strtod gives 0 on text it cannot read, which fails the range check below and leaves
        // layout.start as it was. A valid value becomes microseconds since 1970: 25570.5 days
        // gives 1.5 * 86400e6 = 129600000000.
        const double days = std::strtod(std::string(value).c_str(), nullptr);
        // python-can writes days and milliseconds of the day here; PEAK the fraction of the day.
        if (std::isfinite(days) && days > kEpochDay && days < kEpochDay + 1e6)
            layout.start = static_cast<std::int64_t>(std::llround((days - kEpochDay) * 86400e6));
    } else if (name == ";$COLUMNS") {
        // Commas are dropped, so "N,O,T,B,I,d,R,L,D" becomes "NOTBIdRLD", one letter per field.
        std::string columns;
        for (char c : value) {
            if (c != ',')
                columns += c;
        }
        if (columns.find('O') == std::string::npos || columns.find('I') == std::string::npos)
            return malformed("columns without the time offset (O) or the identifier (I)");
        layout.columns = columns;
    }
    return ofKind(TrcLineKind::Header);
}

} // namespace

// True for a file version header, or for a line of at least four fields whose first is like "1)"
// and whose second is a millisecond time offset.
bool looksLikeTrc(std::string_view line)
{
    if (line.starts_with(";$FILEVERSION"))
        return true;
    const std::vector<std::string_view> fields = fieldsOf(line);
    if (fields.size() < 4 || fields[0].size() < 2 || fields[0].back() != ')')
        return false;
    std::uint32_t number = 0;
    std::uint64_t offset = 0;
    return parseNumber(fields[0].substr(0, fields[0].size() - 1), 10, 0xFFFFFFFF, number)
           && parseMilliseconds(fields[1], offset);
}

// Walks the layout's letters and takes one whitespace-separated field per letter until D; the
// fields from at onward are then the data bytes.
TrcLine parseTrcLine(std::string_view text, TrcLayout& layout)
{
    if (text.starts_with(";$"))
        return parseHeader(text, layout);
    const std::vector<std::string_view> fields = fieldsOf(text);
    // Blank lines and comment lines give Nothing.
    if (fields.empty() || fields[0].starts_with(";"))
        return ofKind(TrcLineKind::Nothing);

    TrcLine line = ofKind(TrcLineKind::Frame);
    // The channel is 1 unless a B column names another.
    line.channel = "1";
    std::uint32_t length = 0;
    bool lengthGiven = false;
    bool remote = false;
    std::size_t at = 0;
    for (std::size_t column = 0; column < layout.columns.size(); ++column) {
        const char letter = layout.columns[column];
        if (letter == 'D')
            break; // the data: the rest of the line
        if (at >= fields.size())
            return malformed(std::string("the line ends before column ") + letter);
        const std::string_view field = fields[at++];
        switch (letter) {
        case 'N':
            break;
        case 'O':
            if (!parseMilliseconds(field, line.microseconds))
                return malformed("time offset is not milliseconds");
            break;
        case 'T':
            // In 1.x the type column holds the direction. Error marks an error frame and any other
            // word an event, which is returned with only the fields read so far.
            if (layout.major == 1) {
                if (field == "Rx" || field == "Tx") {
                    line.direction = field == "Rx" ? Direction::Received : Direction::Transmitted;
                } else {
                    line.kind = field == "Error" ? TrcLineKind::ErrorFrame : TrcLineKind::OtherEvent;
                    return line;
                }
            } else if (field == "RR") {
                remote = true;
            } else if (field == "FD" || field == "FB" || field == "FE" || field == "BI") {
                line.kind = TrcLineKind::CanFd;
                return line;
            } else if (field != "DT") {
                line.kind = field == "ER" ? TrcLineKind::ErrorFrame : TrcLineKind::OtherEvent;
                return line;
            }
            break;
        case 'B':
            line.channel = field;
            break;
        case 'I':
            // Example: "0123" is a standard identifier, at most 0x7FF, and "00000123" an extended
            // one, at most 0x1FFFFFFF.
            line.frame.extended = field.size() > kStandardIdDigits;
            if (!parseNumber(field, 16, line.frame.extended ? kMaxExtendedId : kMaxStandardId, line.frame.id))
                return malformed("identifier is not hexadecimal within 11 or 29 bits");
            break;
        case 'd':
            if (field != "Rx" && field != "Tx")
                return malformed("expected Rx or Tx");
            line.direction = field == "Rx" ? Direction::Received : Direction::Transmitted;
            break;
        case 'L':
        case 'l':
            // Lengths up to 64 are parsed here, so a longer classic length gets its own message
            // below.
            if (!parseNumber(field, 10, 64, length))
                return malformed("data length is not a number");
            lengthGiven = true;
            break;
        default: // R (reserved) and columns this reader does not use
            break;
        }
    }
    if (!lengthGiven)
        return malformed("no data length column");
    if (length > 8)
        return malformed("a classic frame of more than 8 data bytes");
    line.frame.length = static_cast<std::uint8_t>(length);
    // In 1.x, RTR stands after the length in place of the data.
    if (!remote && at < fields.size() && fields[at] == "RTR")
        remote = true; // 1.x
    line.frame.remote = remote;
    // A remote frame has no data bytes, so it returns before the byte count is checked.
    if (remote)
        return line;
    // Fields beyond the given length are ignored.
    if (fields.size() < at + length)
        return malformed("fewer data bytes than the length says");
    for (std::uint32_t i = 0; i < length; ++i) {
        std::uint32_t byte = 0;
        // Each byte must be exactly two hex digits, so "F" and "0FF" are refused.
        if (fields[at + i].size() != 2 || !parseNumber(fields[at + i], 16, 0xFF, byte))
            return malformed("data byte " + std::to_string(i + 1) + " is not a byte");
        line.frame.data[i] = static_cast<std::uint8_t>(byte);
    }
    return line;
}

} // namespace canlog
