// Every program on its command line: --help and --version answer on standard output with status 0
// and touch nothing (no display, no terminal, no bus); an unknown option is refused with the usage
// on standard error and status 2. Each runs as a real process with no display in its environment
// and a standard input that stays open, so a program that reached for a window or waited for a key
// would fail here.

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Runs each program binary from the build's program folder as a real child process through run(),
// which stores the exit status and both output streams via capture files in a temporary folder for
// each test. The parameterized suite checks --help, -h, --version and an unknown option for every
// entry of kPrograms, and its TearDown fails a test if anything other than the two capture files
// appeared in the folder. Program only wraps a name so that gtest can print each parameter as that
// name. Separate tests check the test tool's second version line and its start without a display,
// and the config tool's refusal of a stray argument.
struct Program {
    const char* name;
};

// gtest finds this by argument-dependent lookup and prints the name instead of raw bytes.
void PrintTo(const Program& program, std::ostream* out)
{
    *out << program.name;
}

// Each entry produces one instance of every parameterized test.
const Program kPrograms[] = {
    {"kelvanore-test-tool"},
    {"kelvanore-config-tool"},
    {"kelvanore-radar-sim"},
    {"kelvanore-decode"},
    {"kelvanore-snapshot"},
    {"kelvanore-dump"},
};

struct ProgramRunResult {
    // Stays -1 only if wait never stores a status.
    int status = -1;
    std::string out;
    std::string err;
};

std::string firstLine(const std::string& text)
{
    // When there is no newline, find returns npos and the whole text is kept.
    return text.substr(0, text.find('\n'));
}

// The program with `arguments`, in `folder`, without any display, its standard input an open pipe
// nobody writes to.
ProgramRunResult run(const std::string& program, const std::vector<std::string>& arguments, const TempDir& folder)
{
    // Absolute path built from the compile-time program folder, so the changed working directory
    // does not affect which binary runs.
    std::vector<std::string> argv{std::string(KELVANORE_PROGRAM_FOLDER) + "/" + program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ChildOptions options;
    // The config variable names a file in the folder that nothing writes, so a program that
    // created it would be caught by TearDown.
    options.environment = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "KELVANORE_CAN_CONFIG=" + folder.file("no.conf")};
    options.workingDirectory = folder.path();
    // An open pipe with no writer makes a read block instead of seeing end of file, so a program
    // waiting for a key would hang here.
    options.input = ChildStream::pipe();
    options.output = ChildStream::file(folder.file("stdout"));
    options.error = ChildStream::file(folder.file("stderr"));
    ProgramRunResult result;
    {
        ChildProcess child(argv, options);
        // Output is read only after the child object has gone out of scope.
        result.status = child.wait();
    }
    result.out = readWholeFile(folder.file("stdout"));
    result.err = readWholeFile(folder.file("stderr"));
    return result;
}

class ProgramConventions : public testing::TestWithParam<Program> {
protected:
    TempDir folder;
    std::string name = GetParam().name;

    void TearDown() override
    {
        // Nothing was started: no log, no crash report, nothing else in the working folder.
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(folder.path()))
            if (entry.path().filename() != "stdout" && entry.path().filename() != "stderr")
                left.push_back(entry.path().filename());
        // gtest builds the streamed message only when the check fails, so front() is called only
        // when left is not empty.
        EXPECT_TRUE(left.empty()) << name << " left " << left.front() << " behind";
    }
};

TEST_P(ProgramConventions, HelpShowsUsageOptionsExitStatusesAndAnExample)
{
    for (const char* option : {"--help", "-h"}) {
        const ProgramRunResult help = run(name, {option}, folder);
        EXPECT_EQ(help.status, 0) << option << ": " << help.err;
        EXPECT_EQ(help.err, "") << option;
        // The usage line must be the first line of standard output.
        EXPECT_NE(firstLine(help.out).find("Usage: " + name), std::string::npos) << help.out;
        // The exit-status entries 0, 1 and 2 must each start an indented line of the help text.
        for (const char* part : {"-h, --help", "--version", "Exit status:", "\n  0  ", "\n  1  ", "\n  2  ", "Examples:"})
            EXPECT_NE(help.out.find(part), std::string::npos) << name << " " << option << " lacks " << part;
    }
}

TEST_P(ProgramConventions, VersionShowsTheProjectVersion)
{
    const ProgramRunResult version = run(name, {"--version"}, folder);
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_EQ(version.err, "");
    // The first line must be exactly the program name, a space and the expected version.
    EXPECT_EQ(firstLine(version.out), name + " " + KELVANORE_EXPECTED_VERSION);
}

TEST_P(ProgramConventions, HelpWinsOverEverythingElseOnTheLine)
{
    // --help counts even after an unknown option and a stray argument.
    const ProgramRunResult help = run(name, {"--no-such-option", "--help", "stray"}, folder);
    EXPECT_EQ(help.status, 0) << help.err;
    EXPECT_TRUE(help.out.starts_with("Usage: " + name)) << help.out;
}

TEST_P(ProgramConventions, UnknownOptionShowsTheUsageOnStandardErrorWithStatusTwo)
{
    const ProgramRunResult wrong = run(name, {"--no-such-option"}, folder);
    EXPECT_EQ(wrong.status, 2) << wrong.err;
    EXPECT_EQ(wrong.out, "");
    EXPECT_TRUE(wrong.err.starts_with(name + ": ")) << wrong.err;
    EXPECT_NE(wrong.err.find("no-such-option"), std::string::npos) << wrong.err;
    // The first line has this exact form, and the usage follows on a later line.
    EXPECT_TRUE(wrong.err.starts_with(name + ": unknown option '--no-such-option'\n")) << wrong.err;
    EXPECT_NE(wrong.err.find("\nUsage: " + name), std::string::npos) << wrong.err;
}

// Dashes become underscores because gtest accepts only letters, digits and underscores in test
// names.
INSTANTIATE_TEST_SUITE_P(EveryProgram, ProgramConventions, testing::ValuesIn(kPrograms),
                         [](const testing::TestParamInfo<Program>& info) {
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (c == '-')
                                     c = '_';
                             return name;
                         });

TEST(TestToolCommandLine, VersionNamesTheQtVersion)
{
    TempDir folder;
    const ProgramRunResult version = run("kelvanore-test-tool", {"--version"}, folder);
    std::istringstream lines(version.out);
    std::string line;
    std::getline(lines, line);
    // The second getline reads the line after the name and version.
    std::getline(lines, line);
    EXPECT_TRUE(line.starts_with("Qt 6.")) << version.out;
}

TEST(TestToolCommandLine, WithoutADisplaySaysSoInOneLineAndEndsWithOne)
{
    TempDir folder;
    // The log directory exists, so a tool that really started would have written log.txt in it.
    fs::create_directory(folder.file("log"));
    // Both no arguments and an explicit -platform xcb must fail for lack of a display.
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{}, {"-platform", "xcb"}}) {
        const ProgramRunResult start = run("kelvanore-test-tool", arguments, folder);
        EXPECT_EQ(start.status, 1) << start.err;
        EXPECT_EQ(start.out, "");
        EXPECT_TRUE(start.err.starts_with("kelvanore-test-tool: no display")) << start.err;
        // The only newline is the last character, so the message is one line.
        EXPECT_EQ(start.err.find('\n'), start.err.size() - 1) << "one line: " << start.err;
        EXPECT_FALSE(fs::exists(folder.file("log/log.txt"))) << "the Test Tool started without a display";
    }
}

TEST(ConfigToolCommandLine, AnyArgumentButHelpAndVersionIsRefusedBeforeTheBanner)
{
    TempDir folder;
    const ProgramRunResult stray = run("kelvanore-config-tool", {"bench"}, folder);
    // The stray argument "bench" gives status 2 with nothing on standard output.
    EXPECT_EQ(stray.status, 2);
    EXPECT_EQ(stray.out, "") << "the banner was printed";
    EXPECT_NE(stray.err.find("takes no arguments"), std::string::npos) << stray.err;
}

} // namespace
