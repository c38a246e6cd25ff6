/*
 * Implements the shared command-line conventions: recognising --help, -h and --version, printing
 * help or version text on standard output, reporting usage errors on standard error with status 2,
 * splitting --name=value and building a help text's exit-status section. answerHelpOrVersion ties
 * them together: findStandardOption scans the arguments, fwrite writes the text, and
 * standardOutputWritten decides the status.
 */
#include "platform/program_conventions.h"

#include <cstdio>
#include <cstring>
#include <cerrno>

#include "kelvanore_project_version.h"
#include "platform/std_streams.h"

namespace platform {

const char* projectVersion()
{
    return KELVANORE_PROJECT_VERSION;
}

StandardOption standardOptionOf(std::string_view argument)
{
    if (argument == "--help" || argument == "-h")
        return StandardOption::Help;
    if (argument == "--version")
        return StandardOption::Version;
    return StandardOption::None;
}

StandardOption findStandardOption(int argc, const char* const* argv)
{
    // Starts at 1 to skip the program name; the first match wins, so "prog --version --help"
    // answers the version, and a "--help" after "--" is an operand.
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--")
            break;
        if (const StandardOption option = standardOptionOf(argument); option != StandardOption::None)
            return option;
    }
    return StandardOption::None;
}

std::string versionText(const ProgramDescription& program)
{
    std::string text = std::string(program.name) + " " + projectVersion() + "\n";
    text += program.versionDetails;
    return text;
}

std::string_view usageLine(const ProgramDescription& program)
{
    // Without a newline find gives npos, and substr then takes the whole help.
    return program.help.substr(0, program.help.find('\n'));
}

std::optional<int> answerHelpOrVersion(int argc, const char* const* argv, const ProgramDescription& program)
{
    const StandardOption option = findStandardOption(argc, argv);
    if (option == StandardOption::None)
        return std::nullopt;
    const std::string text = option == StandardOption::Help ? std::string(program.help) : versionText(program);
    // A text longer than stdio's buffer is written at once: its failure's reason is known only here.
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stdout) < text.size() && errno != 0) {
        std::fprintf(stderr, "%s: cannot write the output: %s\n", program.name, std::strerror(errno));
        return kExitNothingDone;
    }
    return standardOutputWritten(program.name) ? kExitAllDone : kExitNothingDone;
}

int usageError(const ProgramDescription& program, std::string_view problem)
{
    const std::string_view usage = usageLine(program);
    // %.*s prints string_views, which need not end in NUL, with their size as an int.
    std::fprintf(stderr, "%s: %.*s\n%.*s\nTry '%s --help' for more information.\n", program.name,
                 static_cast<int>(problem.size()), problem.data(), static_cast<int>(usage.size()), usage.data(),
                 program.name);
    return kExitUsage;
}

std::string unknownOption(std::string_view argument)
{
    return "unknown option '" + std::string(argument) + "'";
}

bool splitOptionValue(std::string& argument, std::string& value)
{
    const std::size_t equals = argument.find('=');
    // "--out=a=b" gives "--out" and "a=b" (the first '='); "-o=x" and "--out" return false
    // untouched.
    if (!argument.starts_with("--") || equals == std::string::npos)
        return false;
    value = argument.substr(equals + 1);
    argument.resize(equals);
    return true;
}

std::string exitStatusHelp(std::string_view allDone, std::string_view nothingDone, std::string_view doneWithProblems)
{
    std::string text = "Exit status:\n";
    text += "  0  all done: ";
    text += allDone;
    text += "\n  1  nothing could be done: ";
    text += nothingDone;
    // kExitDoneWithProblems and kExitUsage share 2, so without problems status 2 only means a
    // wrong command line.
    if (doneWithProblems.empty()) {
        text += "\n  2  the command line is wrong: nothing was done\n";
    } else {
        text += "\n  2  done with problems: ";
        text += doneWithProblems;
        text += ";\n     or the command line is wrong (nothing done)\n";
    }
    return text;
}

} // namespace platform
