// Crashes happen in a child process (crash_child); the test reads the report it leaves behind.

#include "tests/crashrpt/child_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <regex>

using namespace crash_test;

namespace {

// One row per crash mode: the signal the child must end by, the thread name the report shows, a
// text to find after "Stack trace:", and one more text the report must hold.
struct CrashCase {
    const char* mode;
    int signal;
    const char* thread;
    const char* functionInTrace;
    const char* detail; // a further line the report must hold
};

// Lets gtest print a case by its mode.
std::ostream& operator<<(std::ostream& out, const CrashCase& c)
{
    return out << c.mode;
}

// Any signal not listed maps to "SIGABRT", which suits the two abort cases. A case with any other
// signal would be looked for as SIGABRT.
std::string signalName(int signal)
{
    switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    default: return "SIGABRT";
    }
}

class CrashReport : public ::testing::TestWithParam<CrashCase> {};

TEST_P(CrashReport, EndsBySignalAfterWritingOneFolderWithTraceAndAttachments)
{
    const CrashCase& c = GetParam();
    TempDir dir;
    // Each run gets a fresh folder, so exactly one folder is expected under its crash-reports.
    const ChildResult child = runChild(CRASH_CHILD_PATH, {c.mode}, dir.path());
    ASSERT_TRUE(child.finished) << "child hung:\n" << child.output;
    ASSERT_TRUE(child.signaled) << "exit code " << child.exitCode << "\n" << child.output;
    EXPECT_EQ(child.signal, c.signal) << child.output;

    const auto folders = reportFolders(dir.file("crash-reports"));
    ASSERT_EQ(folders.size(), 1u) << child.output;
    const std::string report = readFile(folders[0] / "report.txt");
    EXPECT_NE(report.find("Application: Crash Child 1.0\n"), std::string::npos) << report;
    // The child installs with flags 0x9FFF, and the report prints them in lowercase hex.
    EXPECT_NE(report.find("Installation flags: 0x9fff\n"), std::string::npos) << report;
    // Fixed width, as in the folder's name, so that reports sort by time.
    EXPECT_TRUE(std::regex_search(report, std::regex("\nTime: \\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} UTC\n")))
        << report;
    // The child sets option 9 to 95 before it crashes.
    EXPECT_NE(report.find("Report option 9: 95\n"), std::string::npos) << report;
    EXPECT_NE(report.find("Signal: " + signalName(c.signal)), std::string::npos) << report;
    // Requiring " (" after the name stops a longer thread name that begins with the same text from
    // matching.
    EXPECT_NE(report.find(std::string("Thread: ") + c.thread + " ("), std::string::npos) << report;
    EXPECT_NE(report.find(c.detail), std::string::npos) << report;

    // Symbolised: the crashing function by name, with its source line, near the top of the trace.
    const auto trace = report.find("Stack trace:\n");
    ASSERT_NE(trace, std::string::npos) << report;
    // The function is searched for only after the trace header, and the source file only after the
    // function, so matches earlier in the report do not count.
    const auto function = report.find(c.functionInTrace, trace);
    ASSERT_NE(function, std::string::npos) << report;
    EXPECT_NE(report.find("crash_child.cpp:", function), std::string::npos) << report;

    // The callback ran before the attachment was copied.
    EXPECT_EQ(readFile(folders[0] / "notes.txt"),
              "notes before the crash\ncallback ran for signal " + std::to_string(c.signal) + "\n");
    // The line gives the copied name, the description and flags passed to crAttachFile, and the
    // absolute path of the file in the child's folder.
    EXPECT_NE(report.find("  notes.txt (Notes, flags 1) from " + dir.file("notes.txt") + "\n"),
              std::string::npos) << report;
    EXPECT_FALSE(readFile(folders[0] / "maps.txt").empty());
    // The child's output must name the same folder the test found.
    EXPECT_NE(child.output.find("report written to " + folders[0].string()), std::string::npos) << child.output;
}

INSTANTIATE_TEST_SUITE_P(
    FatalSignalsAndExceptions, CrashReport,
    ::testing::Values(
        CrashCase{"exception-worker", SIGABRT, "Thrower", "crashChildThrowUncaught()",
                  "Exception: uncaught exception of type std::runtime_error: worker gave up\n"},
        CrashCase{"abort", SIGABRT, "crashrpt_child", " in main", "sent by tgkill/raise"},
        CrashCase{"fpe", SIGFPE, "crashrpt_child", "crashChildDivideByZero()", "FPE_INTDIV"},
        CrashCase{"ill", SIGILL, "crashrpt_child", "crashChildIllegalInstruction()", "ILL_ILLOPN"},
        CrashCase{"bus", SIGBUS, "crashrpt_child", "crashChildTouchBeyondFile()", "BUS_ADRERR"}),
    [](const auto& info) {
        // gtest parameter names allow only letters, digits and underscores, so "exception-worker"
        // becomes "exception_worker".
        std::string name = info.param.mode;
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

TEST(CrashReportEdge, CallbackReturningZeroEndsTheProcessWithoutReport)
{
    TempDir dir;
    const ChildResult child = runChild(CRASH_CHILD_PATH, {"no-report"}, dir.path());
    ASSERT_TRUE(child.finished) << child.output;
    EXPECT_TRUE(child.signaled && child.signal == SIGSEGV) << child.output;
    EXPECT_TRUE(reportFolders(dir.file("crash-reports")).empty());
    // 11 is SIGSEGV's number on Linux, the signal raised by the write through null. The callback
    // returned 0 here, so no folder may exist.
    EXPECT_NE(readFile(dir.file("notes.txt")).find("callback ran for signal 11"), std::string::npos);
}

TEST(CrashReportEdge, SixteenAttachmentsAreCopiedAndTheSeventeenthIsRefused)
{
    TempDir dir;
    const ChildResult child = runChild(CRASH_CHILD_PATH, {"attachments-full"}, dir.path());
    ASSERT_TRUE(child.finished) << child.output;
    EXPECT_NE(child.output.find("attachment 17 refused: crAttachFile: no more than 16 files can be attached."),
              std::string::npos) << child.output;
    // notes.txt plus file2 to file16 make sixteen accepted attachments. The refusal must name 17
    // and must not name 16.
    EXPECT_EQ(child.output.find("attachment 16 refused"), std::string::npos) << child.output;

    const auto folders = reportFolders(dir.file("crash-reports"));
    ASSERT_EQ(folders.size(), 1u) << child.output;
    const std::string report = readFile(folders[0] / "report.txt");
    const auto listed = report.find("Attached files:\n");
    ASSERT_NE(listed, std::string::npos) << report;
    std::size_t lines = 0;
    // Counts lines that start with two blanks, from "Attached files:" up to the next blank line.
    for (std::size_t at = report.find("\n  ", listed); at != std::string::npos && at < report.find("\n\n", listed);
         at = report.find("\n  ", at + 1))
        ++lines;
    EXPECT_EQ(lines, 16u) << report;
    EXPECT_TRUE(std::filesystem::exists(folders[0] / "file16.txt"));
    // file17.txt exists in the work folder but was refused, so it must not be copied.
    EXPECT_FALSE(std::filesystem::exists(folders[0] / "file17.txt"));
}

TEST(CrashReportEdge, ReportFolderRootCanBeChosenAndIsCreatedAtTheCrash)
{
    TempDir dir;
    const std::filesystem::path root = dir.file("elsewhere/reports");
    const ChildResult child =
        runChild(CRASH_CHILD_PATH, {"abort"}, dir.path(), {"KELVANORE_CRASH_DIR=" + root.string()});
    ASSERT_TRUE(child.finished) << child.output;
    EXPECT_EQ(reportFolders(root).size(), 1u) << child.output;
    EXPECT_FALSE(std::filesystem::exists(dir.file("crash-reports")));
}

TEST(CrashReportEdge, TwoThreadsCrashingAtOnceGiveOneReport)
{
    TempDir dir;
    const ChildResult child = runChild(CRASH_CHILD_PATH, {"two-workers"}, dir.path());
    ASSERT_TRUE(child.finished) << child.output;
    EXPECT_TRUE(child.signaled && child.signal == SIGSEGV) << child.output;
    const auto folders = reportFolders(dir.file("crash-reports"));
    ASSERT_EQ(folders.size(), 1u);
    const std::string report = readFile(folders[0] / "report.txt");
    // Either worker may reach the reporter first, so the report only has to name one of them.
    EXPECT_TRUE(report.find("Thread: FirstWorker") != std::string::npos ||
                report.find("Thread: SecondWorker") != std::string::npos)
        << report;
    EXPECT_NE(report.find("crashChildWriteThroughNull() at "), std::string::npos) << report;
}

} // namespace
