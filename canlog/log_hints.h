#pragma once
// What to tell a user whose file is no log this library reads: the tool that converts what they
// have, told by the file's first bytes or its first line of text (candump's screen output,
// SavvyCAN's and python-can's CSV, MDF, a database), and a general way for the rest.

#include <string>
#include <string_view>

namespace canlog {

// What a binary file that is no log is, from its first 8 bytes ("an MDF log (binary)"), or empty.
std::string binaryKindOf(std::string_view start);

// How to make a log of a file whose first unrecognised line of text is `firstLine` (empty: none).
std::string howToConvert(std::string_view firstLine);

} // namespace canlog
