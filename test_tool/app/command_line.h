#pragma once
// The Test Tool's command line, answered before Qt makes its application object or any window:
// --help and --version on standard output, a wrong command line on standard error, and a missing
// display said in one line. Qt's own options (-platform, -style, -geometry ...) are let through to Qt.

#include <optional>

// The exit status when the program is to end now; nothing when it is to start.
std::optional<int> answerTestToolCommandLine(int argc, char** argv);
