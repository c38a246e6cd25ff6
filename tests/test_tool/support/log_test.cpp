// The Test Tool's log: line format, replacement at each start, a missing folder, concurrent writers.

#include "test_tool/support/log.h"

#include "tests/crashrpt/child_run.h"

#include <gtest/gtest.h>

#include <barrier>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <thread>

using crash_test::readFile;

namespace {

// Formats when as strftime's %c in local time, the text the log's brackets are expected to hold;
// strftime returns the count written, or 0 if it does not fit, giving an empty string.
std::string timeText(std::time_t when)
{
    std::tm local{};
    localtime_r(&when, &local);
    char text[128];
    return std::string(text, std::strftime(text, sizeof text, "%c", &local));
}

class Log : public ::testing::Test {
protected:
    void TearDown() override { CloseLog(); }
    std::filesystem::path logPath() const { return m_dir.file("log.txt"); }

    TempDir m_dir;
};

TEST_F(Log, LineIsLocalTimeInBracketsThenTheMessage)
{
    ASSERT_TRUE(OpenLog(logPath().string()));
    const std::time_t before = std::time(nullptr);
    WriteLog("Launch ID Programmer.");
    const std::time_t after = std::time(nullptr);
    // Flushed per line: readable before the log is closed.
    const std::string line = readFile(logPath());

    bool matched = false;
    // The write may fall in any second from before to after, so each candidate second is tried; a
    // single comparison would fail whenever a second boundary is crossed during WriteLog.
    for (std::time_t t = before; t <= after && !matched; ++t)
        matched = line == "[" + timeText(t) + "] Launch ID Programmer.\n";
    EXPECT_TRUE(matched) << line;
}

TEST_F(Log, MessageEndingInNewLineGivesAnEmptyLineAfterIt)
{
    ASSERT_TRUE(OpenLog(logPath().string()));
    // The line's own newline follows the message's, leaving an empty line; only the tail is
    // compared because the timestamp before it varies.
    WriteLog("[Error] Unkown Error: 01\n");
    const std::string text = readFile(logPath());
    const std::string ending = "] [Error] Unkown Error: 01\n\n";
    ASSERT_GE(text.size(), ending.size());
    EXPECT_EQ(text.substr(text.size() - ending.size()), ending);
}

TEST_F(Log, SecondOpenReplacesTheFirstRunsLines)
{
    ASSERT_TRUE(OpenLog(logPath().string()));
    WriteLog("first run");
    CloseLog();
    // Reopening the same path truncates the file rather than appending to it.
    ASSERT_TRUE(OpenLog(logPath().string()));
    WriteLog("second run");
    const std::string text = readFile(logPath());
    EXPECT_EQ(text.find("first run"), std::string::npos) << text;
    EXPECT_NE(text.find("] second run\n"), std::string::npos) << text;
}

TEST_F(Log, MissingFolderDropsEveryLineAndCreatesNothing)
{
    const std::filesystem::path missing = m_dir.file("log");
    // OpenLog reports failure for a missing folder and creates neither the folder nor the file;
    // the empty directory shows nothing was written anywhere else in it either.
    EXPECT_FALSE(OpenLog((missing / "log.txt").string()));
    WriteLog("nobody reads this");
    EXPECT_FALSE(std::filesystem::exists(missing));
    EXPECT_TRUE(std::filesystem::is_empty(m_dir.path()));
}

TEST_F(Log, LinesAfterCloseAreDropped)
{
    ASSERT_TRUE(OpenLog(logPath().string()));
    WriteLog("kept");
    CloseLog();
    WriteLog("dropped");
    const std::string text = readFile(logPath());
    EXPECT_NE(text.find("kept"), std::string::npos);
    EXPECT_EQ(text.find("dropped"), std::string::npos);
}

TEST_F(Log, TwoThreadsNeverMixTheirLines)
{
    ASSERT_TRUE(OpenLog(logPath().string()));
    constexpr int kLines = 2000;
    const std::string messageA(300, 'a');
    const std::string messageB(300, 'b');
    // The barrier releases both writers together, so their loops overlap instead of one finishing
    // before the other starts.
    std::barrier start(2);
    auto writer = [&](const std::string& message) {
        start.arrive_and_wait();
        for (int i = 0; i < kLines; ++i)
            WriteLog(message);
    };
    std::thread a(writer, messageA);
    std::thread b(writer, messageB);
    a.join();
    b.join();
    CloseLog();

    std::istringstream lines(readFile(logPath()));
    int countA = 0, countB = 0, broken = 0;
    for (std::string line; std::getline(lines, line);) {
        // Each line should be "[time] message"; the first "] " ends the timestamp since neither
        // message holds one. A line cut or merged by interleaving matches neither message and
        // counts as broken.
        const auto end = line.find("] ");
        const std::string message = end == std::string::npos ? "" : line.substr(end + 2);
        if (line.front() == '[' && message == messageA)
            ++countA;
        else if (line.front() == '[' && message == messageB)
            ++countB;
        else
            ++broken;
    }
    // Exactly kLines of each also shows that no line was lost.
    EXPECT_EQ(countA, kLines);
    EXPECT_EQ(countB, kLines);
    EXPECT_EQ(broken, 0);
}

} // namespace
