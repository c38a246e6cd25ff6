/*
 * Runs a crash test program under ChildProcess, with its standard output and error both going to
 * child-output.txt in its work directory. It waits up to the hang guard, kills the child if it
 * overran, and turns the raw wait status into a ChildResult. The output file is read only after
 * the ChildProcess has gone out of scope. reportFolders and readFile read back what the child left
 * behind.
 */
#include "tests/crashrpt/child_run.h"

#include "child_process.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

namespace crash_test {
namespace {

// Only a guard against a hung child; a healthy crash takes a second or two.
constexpr int kHangGuardMs = 120000;

// Leaves SEGV, BUS, FPE, ILL and abort to the program and skips leak checking, so the crash
// reporter's own handlers receive the signal.
constexpr const char* kSanitizerOptions =
    "ASAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0:"
    "use_sigaltstack=0:detect_leaks=0:allow_user_segv_handler=1";

} // namespace

ChildResult runChild(const std::string& program, const std::vector<std::string>& arguments,
                     const std::filesystem::path& workDirectory, const std::vector<std::string>& extraEnvironment)
{
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ChildOptions options;
    // A crash directory of the test's own environment is not the child's; extras may name one.
    options.environment = {"KELVANORE_CRASH_DIR", kSanitizerOptions};
    // The extras come after the defaults, so an entry such as "KELVANORE_CRASH_DIR=..." follows
    // the bare name.
    options.environment.insert(options.environment.end(), extraEnvironment.begin(), extraEnvironment.end());
    options.workingDirectory = workDirectory.string();
    const std::string outputPath = (workDirectory / "child-output.txt").string();
    options.output = ChildStream::file(outputPath);
    options.error = ChildStream::sameAsOutput();
    options.noCoreDump = true;

    ChildResult result;
    {
        ChildProcess child(argv, options);
        result.finished = child.waitForEnd(kHangGuardMs);
        if (!result.finished)
            child.kill();
        const int status = child.rawStatus();
        result.signaled = WIFSIGNALED(status);
        result.signal = result.signaled ? WTERMSIG(status) : 0;
        // A signalled child gets exitCode -1, and signal stays 0 unless it was signalled. An
        // abort, for example, gives signaled true, signal SIGABRT and exitCode -1.
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Read after the block has closed, once the child has ended or been killed.
    result.output = readFile(outputPath);
    return result;
}

std::vector<std::filesystem::path> reportFolders(const std::filesystem::path& root)
{
    std::vector<std::filesystem::path> folders;
    std::error_code ec;
    // Because ec is passed, a missing root yields an empty list rather than an exception. The
    // no-report test relies on this.
    for (const auto& entry : std::filesystem::directory_iterator(root, ec)) {
        if (entry.is_directory())
            folders.push_back(entry.path());
    }
    // Sorting by path orders the folders by name.
    std::sort(folders.begin(), folders.end());
    return folders;
}

std::string readFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace crash_test
