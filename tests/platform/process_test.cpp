#include "platform/process.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/unique_fd.h"
#include "temp_dir.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

// Upper bound for waits that should end quickly, so a hanging child fails the test after ten
// seconds instead of blocking the whole run.
constexpr int kHangGuardMs = 10000;

void writeScript(const fs::path& path, const std::string& body)
{
    // The temporary stream is destroyed at the end of this statement, so the script is flushed and
    // closed before its permissions change and before anything runs it.
    std::ofstream(path) << "#!/bin/sh\n" << body;
    // The default replace mode leaves owner read, write and execute as the only permission bits.
    fs::permissions(path, fs::perms::owner_all);
}

fs::path ownExecutableDirectory()
{
    // /proc/self/exe resolves to the running test binary, so its parent is the directory
    // findProgram searches after the working directory.
    return fs::read_symlink("/proc/self/exe").parent_path();
}

// A scratch directory that is the working directory for the test's duration.
class ProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Saved before the change so TearDown can go back to it, while relative program names
        // resolve inside the temporary directory.
        m_previous = fs::current_path();
        fs::current_path(m_dir);
        ::setenv("KELVANORE_TERMINAL", "none", 1);
        // The stand-in ends only when told, so "still running" is certain until then.
        m_go = m_dir / "go";
        ::setenv("STAND_IN_GO", m_go.c_str(), 1);
        // Polls every 0.02 s for the file named by STAND_IN_GO, then exits 7, a status the quick
        // script's 0 cannot be confused with.
        writeScript(m_dir / "stand-in", "while [ ! -e \"$STAND_IN_GO\" ]; do sleep 0.02; done\nexit 7\n");
    }
    void TearDown() override
    {
        fs::current_path(m_previous);
    }
    // Only the file's existence matters to the script; it is created empty.
    void letStandInEnd() { std::ofstream(m_go) << ""; }

    TempDir m_temp;
    // m_temp is declared before m_dir, so it is already constructed when m_dir's initializer reads
    // its path.
    fs::path m_dir{m_temp.path()}, m_previous, m_go;
};

} // namespace

TEST_F(ProcessTest, HasEndedIsFalseWhileTheProgramRunsAndTrueAfter)
{
    Process process;
    std::string why;
    ASSERT_EQ(launchConsoleProgram("stand-in", process, &why), 0) << why;
    ASSERT_TRUE(process.valid());
    EXPECT_FALSE(process.hasEnded());
    // A zero timeout only polls, and it must report false while the script waits for its marker.
    EXPECT_FALSE(process.waitForEnd(0));

    letStandInEnd();
    ASSERT_TRUE(process.waitForEnd(kHangGuardMs));
    EXPECT_TRUE(process.hasEnded());
    // waitStatus holds the raw wait status, so the wait macros decode it.
    EXPECT_TRUE(WIFEXITED(process.waitStatus()));
    EXPECT_EQ(WEXITSTATUS(process.waitStatus()), 7);
}

TEST_F(ProcessTest, TerminalPrefixRunsTheProgramInsideTheTerminal)
{
    const fs::path arguments = m_dir / "terminal-arguments";
    // Records all of its arguments, drops the first one ("-e"), then execs the rest, so the
    // program replaces the fake terminal and its exit status becomes the child's status.
    writeScript(m_dir / "fake-terminal", "echo \"$@\" > " + arguments.string() + "\nshift\nexec \"$@\"\n");
    ::setenv("KELVANORE_TERMINAL", ((m_dir / "fake-terminal").string() + " -e").c_str(), 1);

    Process process;
    ASSERT_EQ(launchConsoleProgram("stand-in", process), 0);
    letStandInEnd();
    ASSERT_TRUE(process.waitForEnd(kHangGuardMs));
    EXPECT_EQ(WEXITSTATUS(process.waitStatus()), 7) << "the terminal lives exactly as long as the program";
    std::string line;
    std::getline(std::ifstream(arguments), line);
    // The recorded line is the override's extra word followed by the program's full path in the
    // working directory.
    EXPECT_EQ(line, "-e " + (m_dir / "stand-in").string());
}

TEST_F(ProcessTest, WithADisplayXtermIsPreferredToTheSystemsTerminal)
{
    // Fake terminals on a PATH of their own record which one ran, then run the program.
    const fs::path used = m_dir / "terminal-used";
    for (const char* terminal : {"xterm", "x-terminal-emulator"})
        writeScript(m_dir / terminal, std::string("echo ") + terminal + " > " + used.string() + "\nshift\nexec \"$@\"\n");
    // Exits at once, so no marker file is needed in this test.
    writeScript(m_dir / "quick-stand-in", "exit 0\n");
    ::unsetenv("KELVANORE_TERMINAL");
    ::setenv("DISPLAY", ":99", 1);
    ::setenv("PATH", m_dir.c_str(), 1);

    // In the first round both fake terminals exist and xterm must win; after xterm is removed, the
    // other one must be used.
    for (const char* expected : {"xterm", "x-terminal-emulator"}) {
        Process process;
        ASSERT_EQ(launchConsoleProgram("quick-stand-in", process), 0) << expected;
        ASSERT_TRUE(process.waitForEnd(kHangGuardMs));
        EXPECT_EQ(WEXITSTATUS(process.waitStatus()), 0) << expected;
        std::string line;
        std::getline(std::ifstream(used), line);
        EXPECT_EQ(line, expected);
        fs::remove(m_dir / "xterm"); // next round: only the system's terminal is left
    }
}

TEST_F(ProcessTest, ProgramIsLookedUpInTheWorkingDirectoryThenBesideTheExecutable)
{
    // The process id in the name keeps concurrent runs apart in the executable's directory, which
    // they all share.
    const std::string name = "kelvanore-stand-in-" + std::to_string(::getpid());
    const fs::path besideExecutable = ownExecutableDirectory() / name;
    writeScript(besideExecutable, "exit 0\n");
    EXPECT_EQ(findProgram(name), besideExecutable.string());

    writeScript(m_dir / name, "exit 0\n");
    EXPECT_EQ(findProgram(name), (m_dir / name).string()) << "the working directory comes first";
    // Removed at once because it lies outside the temporary directory and would otherwise stay
    // behind.
    fs::remove(besideExecutable);

    std::ofstream(m_dir / "not-executable") << "data";
    // A file without execute bits is not a program, so the result is the empty string.
    EXPECT_EQ(findProgram("not-executable"), "");
    fs::create_directory(m_dir / "a-directory");
    EXPECT_EQ(findProgram("a-directory"), "");
}

TEST_F(ProcessTest, FailuresSayWhy)
{
    Process process;
    std::string why;
    // A missing program gives ENOENT, and the message names it, spaces included.
    EXPECT_EQ(launchConsoleProgram("Kelvanore Configuration Tool.exe", process, &why), ENOENT);
    EXPECT_NE(why.find("Kelvanore Configuration Tool.exe"), std::string::npos) << why;
    EXPECT_FALSE(process.valid());

    ::setenv("KELVANORE_TERMINAL", "/nonexistent/terminal -e", 1);
    // A terminal that does not exist also gives ENOENT, and the message names the terminal's path.
    EXPECT_EQ(launchConsoleProgram("stand-in", process, &why), ENOENT);
    EXPECT_NE(why.find("/nonexistent/terminal"), std::string::npos) << why;

    // No override, no display and no terminal on standard input: nowhere to show it.
    ::unsetenv("KELVANORE_TERMINAL");
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    // The real standard input is kept with dup so it can be put back after /dev/null replaces it
    // and stdin stops being a terminal.
    const UniqueFd savedInput(::dup(STDIN_FILENO));
    const UniqueFd nothing(::open("/dev/null", O_RDONLY));
    ::dup2(nothing.get(), STDIN_FILENO);
    const int error = launchConsoleProgram("stand-in", process, &why);
    ::dup2(savedInput.get(), STDIN_FILENO);
    EXPECT_EQ(error, ENXIO);
    // With nowhere to show the program the result is ENXIO, and the message names the override
    // variable.
    EXPECT_NE(why.find("KELVANORE_TERMINAL"), std::string::npos) << why;
}

TEST_F(ProcessTest, ReleasedProcessRunsOnAndIsReapedWhenItEnds)
{
    Process process;
    ASSERT_EQ(launchConsoleProgram("stand-in", process), 0);
    // Read before release, since afterwards the Process no longer holds a process.
    const pid_t pid = process.pid();
    process.release();
    EXPECT_FALSE(process.valid());
    // Signal 0 only checks that the pid still exists.
    EXPECT_EQ(::kill(pid, 0), 0) << "forgetting a process does not end it";

    letStandInEnd();
    // A zombie still answers kill(pid, 0); only a reaped process does not.
    for (int waited = 0; ::kill(pid, 0) == 0 && waited < kHangGuardMs; waited += 10)
        ::usleep(10'000);
    // The pid stopped answering, so the child was reaped after release rather than left a zombie.
    EXPECT_NE(::kill(pid, 0), 0);
}
