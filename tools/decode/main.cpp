// kelvanore-decode FILE: decodes a recorded log of radar sensors (candump -l or ASC; "-" is standard
// input) into CSV on standard output.

#include <cstdio>
#include <string>
#include <string_view>

#include "canlog/log_reader.h"
#include "platform/program_conventions.h"
#include "platform/std_streams.h"
#include "tools/decode/decode_log.h"

namespace {

// Built once at start. The exit-status section comes from the shared helper, given this program's
// meanings for all done, nothing done and done with problems.
const std::string kHelp = std::string(
    "Usage: kelvanore-decode [OPTION]... FILE\n"
    "Decodes a recorded log of radar sensors into CSV on standard output: a header line, then one\n"
    "row per object message of sensors 1 to 9 with the Test Tool's decoder. FILE is a candump -l log\n"
    "(with or without the R/T direction python-can and asc2log write) or an ASC log; - reads standard\n"
    "input. Malformed lines are reported on standard error as FILE:LINE and skipped; the rest is\n"
    "decoded. A file that is no text log (BLF, pcap) is said in one line, with how to convert it.\n"
    "On a terminal, standard error shows the reading's progress.\n"
    "\n"
    "Options:\n"
    "  -h, --help     show this text and exit\n"
    "      --version  show the version and exit\n"
    "\n")
    + platform::exitStatusHelp("every line read", "no FILE, FILE cannot be opened or read, or no radar record in it",
                               "malformed lines were skipped (each reported)")
    + "\n"
      "Examples:\n"
      "  kelvanore-decode bench.log > bench.csv\n";

const platform::ProgramDescription kProgram{"kelvanore-decode", kHelp};

} // namespace

int main(int argc, char** argv)
{
    // The standard streams are checked before anything else, since every later message is written
    // to them.
    if (!platform::ensureStandardStreams())
        return kDecodeUnreadable;
    // --help and --version are answered, with their own exit status, before the closed-output
    // check and before the argument loop.
    if (const auto answered = platform::answerHelpOrVersion(argc, argv, kProgram))
        return *answered;
    // A closed standard output is refused before any decoding work starts.
    if (platform::outputClosedAtStart("kelvanore-decode"))
        return kDecodeUnreadable;
    const char* name = nullptr;
    bool optionsEnded = false;
    // After "--", every argument is a FILE. Before it, only arguments longer than one character
    // that start with '-' are options, so "-" alone is a FILE meaning standard input, while "-x"
    // is an unknown option.
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (!optionsEnded && argument == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && argument.size() > 1 && argument[0] == '-') {
            return platform::usageError(kProgram, platform::unknownOption(argument));
        } else if (name != nullptr) {
            // A second FILE is a usage error, and the message names both files.
            return platform::usageError(kProgram, "more than one FILE given: '" + std::string(name) + "' and '"
                                                      + std::string(argument) + "'");
        } else {
            name = argv[i];
        }
    }
    // No FILE is reported with the usage line, but returns kDecodeUnreadable rather than a usage
    // error's status.
    if (name == nullptr) {
        std::fprintf(stderr, "kelvanore-decode: no FILE given\n%s\n", std::string(platform::usageLine(kProgram)).c_str());
        return kDecodeUnreadable;
    }
    canlog::LogSource log;
    std::string error;
    // LogSource opens the named file or standard input; its error text is printed as it stands.
    if (!log.open(name, error)) {
        std::fprintf(stderr, "kelvanore-decode: %s\n", error.c_str());
        return kDecodeUnreadable;
    }
    // The log's size is passed so the progress display can show how far the reading has got.
    const int status = decodeLog(log.bytes(), log.name().c_str(), stdout, stderr, log.size());
    // Rows that never reached their destination must not pass for success.
    if (!platform::standardOutputWritten("kelvanore-decode"))
        return kDecodeUnreadable;
    return status;
}
