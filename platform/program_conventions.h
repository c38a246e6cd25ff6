#pragma once
// What every program of ours does the same way on its command line: `--help` and `--version` on
// standard output with status 0, touching nothing else; an unknown option or a bad value as one
// line and the usage on standard error with status 2; and the meaning of the exit statuses.
//
//     int main(int argc, char** argv)
//     {
//         if (const auto answered = platform::answerHelpOrVersion(argc, argv, kProgram))
//             return *answered;
//         ... parse; on an unknown option: return platform::usageError(kProgram, "unknown option '-x'");
//     }

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Exit statuses, the same in every program and written in each one's --help.
constexpr int kExitAllDone = 0;
constexpr int kExitNothingDone = 1;       // no input, nothing decoded, a file that cannot be read
constexpr int kExitDoneWithProblems = 2;  // done, but some input was skipped (each skip reported)
constexpr int kExitUsage = 2;             // the command line is wrong: nothing was done

// The project's version, e.g. "2.1.0".
const char* projectVersion();

struct ProgramDescription {
    const char* name;      // as installed, e.g. "kelvanore-decode"
    std::string_view help; // the whole --help text; its first line is the usage line
    std::string_view versionDetails = {}; // further lines after "<name> <version>", e.g. "Qt 6.4.2\n"
};

enum class StandardOption { None, Help, Version };

// "--help" and "-h" ask for help, "--version" for the version; anything else is none of them.
StandardOption standardOptionOf(std::string_view argument);

// The first --help or --version among the arguments (without the program name) before a "--".
StandardOption findStandardOption(int argc, const char* const* argv);

// Answers --help or --version when one is among the arguments: the text on standard output, and
// kExitAllDone (kExitNothingDone when standard output cannot take it). Nothing when neither is.
std::optional<int> answerHelpOrVersion(int argc, const char* const* argv, const ProgramDescription& program);

// "<name> <version>" and the version details, as --version prints them.
std::string versionText(const ProgramDescription& program);

// The first line of the help text.
std::string_view usageLine(const ProgramDescription& program);

// Says "<name>: <problem>", the usage line and where to find more on standard error; returns kExitUsage.
int usageError(const ProgramDescription& program, std::string_view problem);

// "unknown option '<argument>'": the one wording of every program.
std::string unknownOption(std::string_view argument);

// An option given as "--name=value": `argument` becomes "--name", `value` the rest, and true.
// Anything else (no "=", or not a long option) is left as it is: false.
bool splitOptionValue(std::string& argument, std::string& value);

// The "Exit status:" section of a help text, with what each status means for this program; a
// program that is never done with problems passes an empty `doneWithProblems`.
std::string exitStatusHelp(std::string_view allDone, std::string_view nothingDone, std::string_view doneWithProblems);

} // namespace platform
