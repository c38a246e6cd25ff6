// The Test Tool's side of the crash reporter, in this process: install, its failure, thread
// registration, the crash callback. The crashes themselves are in tool_crash_report_test.

#include "test_tool/support/crash_reporting.h"

#include "crashrpt/crashrpt.h"
#include "platform/message_box.h"
#include "test_tool/support/log.h"
#include "tests/crashrpt/child_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <vector>

using crash_test::readFile;

namespace {

// Runs each case in a fresh working directory with a "log" folder, as the Test Tool finds it.
class CrashReporting : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_previousDirectory = std::filesystem::current_path();
        std::filesystem::create_directory(m_dir.file("log"));
        std::filesystem::current_path(m_dir.path());
        m_previousHandler = platform::setMessageBoxHandler(
            [this](const std::string& caption, const std::string& text) { m_boxes.push_back({caption, text}); });
    }
    void TearDown() override
    {
        Uninstall();
        CloseLog();
        platform::setMessageBoxHandler(m_previousHandler);
        std::filesystem::current_path(m_previousDirectory);
    }
    std::string logText() const { return readFile(m_dir.file("log/log.txt")); }

    struct Box {
        std::string caption, text;
    };
    std::vector<Box> m_boxes;
    TempDir m_dir;

private:
    std::filesystem::path m_previousDirectory;
    platform::MessageBoxHandler m_previousHandler;
};

TEST_F(CrashReporting, InstallOpensTheLogAndAttachesIt)
{
    ASSERT_EQ(Install(), 0);
    WriteLog("[Success] started");
    EXPECT_NE(logText().find("] [Success] started\n"), std::string::npos);
    EXPECT_TRUE(m_boxes.empty());
    // The log is attached already: a second file copied under its name is refused.
    EXPECT_NE(crAttachFile("elsewhere/log.txt", nullptr, "", 0), 0);
}

TEST_F(CrashReporting, InstallFailureShowsTheReportersTextAndKeepsTheLog)
{
    CrInstallInfo first{};
    first.size = sizeof first;
    first.applicationName = "Someone Else";
    ASSERT_EQ(crInstall(&first), 0);

    EXPECT_EQ(Install(), 1);
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].caption, "crInstall error");
    EXPECT_EQ(m_boxes[0].text, "crInstall: the crash reporter is already installed in this process.");
    WriteLog("[Warning] running without crash reporting");
    EXPECT_NE(logText().find("running without crash reporting"), std::string::npos);
}

TEST_F(CrashReporting, FailedThreadRegistrationIsLoggedAndTheThreadGoesOn)
{
    OpenLog(".//log//log.txt"); // the reporter is not installed: registration fails
    bool wentOn = false;
    std::thread worker([&wentOn] {
        RegisterThread();
        wentOn = true;
        UnregisterThread();
    });
    worker.join();
    EXPECT_TRUE(wentOn);
    const std::string text = logText();
    EXPECT_NE(text.find("] [Error] Unkown Error: 01\n\n"), std::string::npos) << text;
}

TEST_F(CrashReporting, RegisteredThreadLogsNothing)
{
    ASSERT_EQ(Install(), 0);
    std::thread worker([] {
        RegisterThread();
        UnregisterThread();
    });
    worker.join();
    EXPECT_EQ(logText(), "");
}

TEST_F(CrashReporting, CrashCallbackClosesTheLogAndAsksForTheReport)
{
    ASSERT_EQ(Install(), 0);
    WriteLog("before the crash");
    EXPECT_EQ(CrashCallback(nullptr), 1);
    WriteLog("after the crash");
    const std::string text = logText();
    EXPECT_NE(text.find("before the crash"), std::string::npos);
    EXPECT_EQ(text.find("after the crash"), std::string::npos);
}

// A crash while writing a line leaves the log lock held by the crashing thread itself.
TEST_F(CrashReporting, CrashCallbackDoesNotWaitForeverForALockItsThreadHolds)
{
    ASSERT_EQ(Install(), 0);
    WriteLog("last whole line");
    {
        std::lock_guard heldByTheCrashingThread(GetLogLock());
        EXPECT_EQ(CrashCallback(nullptr), 1);
    }
    EXPECT_NE(logText().find("last whole line\n"), std::string::npos);
}

} // namespace
