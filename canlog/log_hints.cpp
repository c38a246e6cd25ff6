/*
 * Builds the advice shown when a file is no log this library reads: binaryKindOf names two binary
 * kinds by their first bytes, and howToConvert picks a conversion from the first unrecognised line
 * of text, falling back to the python-can conversion command.
 */
#include "canlog/log_hints.h"

namespace canlog {

namespace {

constexpr const char* kLogConvert = "convert it to a candump -l log first (python-can: python3 -m can.logconvert "
                                    "FILE out.log)";

// "  can0  310   [8]  28 8A 24 …" or with candump -t: "(1700000000.000100)  can0  310   [8]  …".
bool isCandumpScreenLine(std::string_view line)
{
    // Screen output has a bracketed length after two blanks: "  [8]" puts ']' 4 bytes after the
    // first blank, "  [64]" 5; anything farther apart does not count.
    const std::size_t open = line.find("  [");
    const std::size_t close = line.find(']', open == std::string_view::npos ? 0 : open);
    return open != std::string_view::npos && close != std::string_view::npos && close - open <= 5;
}

bool startsWithIgnoringCase(std::string_view text, std::string_view start)
{
    // Only `text` is lowered, so `start` must be given in lower case.
    if (text.size() < start.size())
        return false;
    for (std::size_t i = 0; i < start.size(); ++i) {
        const char a = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
        if (a != start[i])
            return false;
    }
    return true;
}

} // namespace

std::string binaryKindOf(std::string_view start)
{
    if (start.starts_with("MDF     "))
        return "an MDF log (binary)";
    if (start.starts_with("SQLite f")) // "SQLite format 3"
        return "an SQLite database (python-can's SqliteWriter?)";
    return {};
}

std::string howToConvert(std::string_view firstLine)
{
    while (!firstLine.empty() && (firstLine.front() == ' ' || firstLine.front() == '\t'))
        firstLine.remove_prefix(1);
    // Tried before the CSV headers, after leading blanks are dropped; an empty line matches none
    // of them and gets the general advice.
    if (isCandumpScreenLine(firstLine))
        return "it looks like candump's screen output: record a log with candump -l (a file) or candump -L "
               "(log lines on standard output)";
    if (startsWithIgnoringCase(firstLine, "time stamp,id,extended,") || startsWithIgnoringCase(firstLine, "time stamp,id,"))
        return "it looks like SavvyCAN's CSV: save the frames from SavvyCAN as a Vector ASC log (.asc)";
    if (startsWithIgnoringCase(firstLine, "timestamp,arbitration_id,"))
        return "it looks like python-can's CSV: " + std::string(kLogConvert);
    return kLogConvert;
}

} // namespace canlog
