// A Test Tool that crashes on its reader thread leaves a report with the trace and the whole log.

#include "tests/crashrpt/child_run.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

using namespace crash_test;

namespace {

// Pairs the child's command-line mode with the function name expected in frame 0 of the trace,
// matched there as a substring.
struct ToolCrash {
    const char* mode;
    const char* crashingFunction;
};

// Lets gtest print a case by its mode in failure messages.
std::ostream& operator<<(std::ostream& out, const ToolCrash& c)
{
    return out << c.mode;
}

class ToolCrashReport : public ::testing::TestWithParam<ToolCrash> {};

TEST_P(ToolCrashReport, HoldsTheStackTraceAndTheCompleteLog)
{
    TempDir dir;
    std::filesystem::create_directory(dir.file("log"));
    // The child runs with the mode as its only argument in dir, where the log folder just made
    // receives the Test Tool's log.
    const ChildResult child = runChild(TOOL_CRASH_CHILD_PATH, {GetParam().mode}, dir.path());
    ASSERT_TRUE(child.finished) << "child hung:\n" << child.output;
    // Both modes must end by a signal: the child's main returns only after its reader thread is
    // joined.
    ASSERT_TRUE(child.signaled) << "exit code " << child.exitCode << "\n" << child.output;
    // The stack overflow is expected to arrive as SIGSEGV too, so one signal is checked for both
    // modes.
    EXPECT_EQ(child.signal, SIGSEGV);

    const auto folders = reportFolders(dir.file("crash-reports"));
    ASSERT_EQ(folders.size(), 1u) << child.output;
    const std::string report = readFile(folders[0] / "report.txt");
    EXPECT_NE(report.find("Application: Duruzudid Ozuru Ziruradazodiv 2.1.0\n"), std::string::npos) << report;
    EXPECT_NE(report.find("Thread: SoftingCan ("), std::string::npos) << report;
    EXPECT_NE(report.find("Signal: SIGSEGV (11)"), std::string::npos) << report;
    EXPECT_NE(report.find("#0  0x"), std::string::npos) << report;
    // frame0 and frame1 bound the text of the first frame, so the crashing function must appear
    // there, not further down the stack.
    const auto frame0 = report.find("#0  ");
    const auto frame1 = report.find("#1  ");
    ASSERT_NE(frame1, std::string::npos) << report;
    EXPECT_NE(report.substr(frame0, frame1 - frame0).find(GetParam().crashingFunction), std::string::npos)
        << "the trace must start in the crashing function:\n" << report;
    EXPECT_NE(report.find("  log.txt (Log File, flags 1) from " + dir.file("log/log.txt") + "\n"),
              std::string::npos) << report;

    const std::string log = readFile(dir.file("log/log.txt"));
    // The copy in the report must equal the live log byte for byte, and the log must end with the
    // reader's last line, so nothing written before the crash was lost or cut.
    EXPECT_EQ(readFile(folders[0] / "log.txt"), log);
    EXPECT_NE(log.find("] [Success] Test Tool started.\n"), std::string::npos) << log;
    EXPECT_NE(log.find("] [Check] batch 50 handed over\n"), std::string::npos) << log;
    const std::string lastLine = "] [Check] last line before the crash\n";
    ASSERT_GE(log.size(), lastLine.size());
    EXPECT_EQ(log.substr(log.size() - lastLine.size()), lastLine);
}

INSTANTIATE_TEST_SUITE_P(ReaderThread, ToolCrashReport,
                         ::testing::Values(ToolCrash{"segv", "readerWritesThroughNull()"},
                                           ToolCrash{"stack-overflow", "readerRecursesWithoutEnd(int)"}),
                         [](const auto& info) {
                             // Test names need identifier-safe suffixes, so each mode maps to a
                             // fixed name.
                             return std::string(info.param.mode) == "segv" ? "NullWrite" : "StackOverflow";
                         });

} // namespace
