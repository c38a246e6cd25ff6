// The reporter's calls and their results, in this process: nothing here crashes.

#include "crashrpt/crashrpt.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <thread>

namespace {

// Texts longer than 255 characters would come back cut, as the cutting test shows for small
// buffers.
std::string lastError()
{
    char text[256];
    crLastErrorText(text, sizeof text);
    return text;
}

// Only the size and the two names are set. Every other field stays zero from the value
// initialisation.
CrInstallInfo validRecord()
{
    CrInstallInfo info{};
    info.size = sizeof info;
    info.applicationName = "Api Test";
    info.applicationVersion = "0.1";
    return info;
}

// Installs for the test and always uninstalls, so that one failing case cannot leak into the next.
class Installed : public ::testing::Test {
protected:
    void SetUp() override
    {
        const CrInstallInfo info = validRecord();
        ASSERT_EQ(crInstall(&info), 0) << lastError();
    }
    // The result is ignored. A test that uninstalls must therefore install again, so that TearDown
    // has something to undo.
    void TearDown() override { crUninstall(); }
};

TEST(CrashReporter, InstallTwiceFailsWithReadableTextAndKeepsTheFirst)
{
    const CrInstallInfo info = validRecord();
    ASSERT_EQ(crInstall(&info), 0) << lastError();
    EXPECT_NE(crInstall(&info), 0);
    EXPECT_EQ(lastError(), "crInstall: the crash reporter is already installed in this process.");
    // The refused second install must leave the first one in effect.
    EXPECT_EQ(crAttachFile("x.txt", nullptr, "X", 1), 0) << "the first installation still works";
    EXPECT_EQ(crUninstall(), 0);
    EXPECT_EQ(crInstall(&info), 0) << "installable again after uninstall: " << lastError();
    EXPECT_EQ(crUninstall(), 0);
}

TEST(CrashReporter, MalformedRecordsAreRefusedWithTheReason)
{
    CrInstallInfo wrongSize = validRecord();
    // Any size other than sizeof(CrInstallInfo) is expected to be refused, and the message quotes
    // both numbers.
    wrongSize.size = 104;
    CrInstallInfo noName = validRecord();
    noName.applicationName = "";
    const struct {
        const CrInstallInfo* record;
        std::string text;
    } cases[] = {
        {nullptr, "crInstall: no installation record was given."},
        {&wrongSize, "crInstall: the installation record gives its size as 104 bytes; this crash reporter expects " +
                         std::to_string(sizeof(CrInstallInfo)) + "."},
        {&noName, "crInstall: the installation record names no application."},
    };
    for (const auto& c : cases) {
        EXPECT_NE(crInstall(c.record), 0);
        EXPECT_EQ(lastError(), c.text);
    }
    // None of the three records installed anything, so uninstalling must fail as well.
    EXPECT_NE(crUninstall(), 0) << "nothing was installed";
}

TEST(CrashReporter, CallsBeforeInstallFailAndSayWhy)
{
    EXPECT_NE(crRegisterThread(0), 0);
    EXPECT_EQ(lastError(), "crRegisterThread: the crash reporter is not installed.");
    EXPECT_NE(crAttachFile("log.txt", nullptr, "Log File", 1), 0);
    EXPECT_EQ(lastError(), "crAttachFile: the crash reporter is not installed.");
    EXPECT_NE(crSetCrashCallback(nullptr, nullptr), 0);
    // Only failure is checked for these two calls, not their texts.
    EXPECT_NE(crSetReportOption(9, 95), 0);
    EXPECT_NE(crUninstall(), 0);
    EXPECT_EQ(lastError(), "crUninstall: the crash reporter is not installed.");
}

TEST(CrashReporter, LastErrorTextIsCutToTheBufferAndTerminated)
{
    // Called only to set the last error to the known text in the comment.
    crUninstall(); // "crUninstall: the crash reporter is not installed."
    char small[9];
    std::memset(small, 'x', sizeof small);
    // A 9-byte buffer receives 8 characters and a terminator, and the count of 8 is returned.
    EXPECT_EQ(crLastErrorText(small, sizeof small), 8);
    EXPECT_STREQ(small, "crUninst");
    // A null buffer or a zero size returns -1.
    EXPECT_EQ(crLastErrorText(nullptr, 10), -1);
    EXPECT_EQ(crLastErrorText(small, 0), -1);
}

TEST_F(Installed, UninstallPutsBackTheHandlersThatWereThere)
{
    struct sigaction during {};
    sigaction(SIGSEGV, nullptr, &during);
    // While installed, the SIGSEGV handler runs on the alternate stack and receives siginfo.
    EXPECT_TRUE(during.sa_flags & SA_ONSTACK);
    EXPECT_TRUE(during.sa_flags & SA_SIGINFO);
    ASSERT_EQ(crUninstall(), 0);

    struct sigaction after {};
    sigaction(SIGSEGV, nullptr, &after);
    // Only a change of handler is checked, not which handler came back.
    EXPECT_NE(after.sa_sigaction, during.sa_sigaction);
    const CrInstallInfo info = validRecord();
    // Installs again so that TearDown's uninstall succeeds.
    ASSERT_EQ(crInstall(&info), 0); // for TearDown
}

stack_t currentAlternateStack()
{
    stack_t stack{};
    sigaltstack(nullptr, &stack);
    return stack;
}

TEST_F(Installed, EachRegisteredThreadHasItsOwnAlternateStackUntilUnregistered)
{
    std::string failure;
    // A fresh thread starts with the alternate stack it had before registering. Problems are
    // collected as text and checked once on the main thread.
    std::thread worker([&failure] {
        const stack_t before = currentAlternateStack();
        if (crRegisterThread(0) != 0)
            failure += "register: " + lastError() + "; ";
        const stack_t during = currentAlternateStack();
        // The registered stack must be enabled, hold at least 64 KiB, and sit at a different
        // address from the one before.
        if ((during.ss_flags & SS_DISABLE) || during.ss_size < 64 * 1024 || during.ss_sp == before.ss_sp)
            failure += "no alternate stack of its own; ";
        if (crRegisterThread(0) == 0 || lastError() != "crRegisterThread: this thread is already registered.")
            failure += "second register: " + lastError() + "; ";
        if (crUnregisterThread() != 0)
            failure += "unregister: " + lastError() + "; ";
        const stack_t after = currentAlternateStack();
        // After unregistering, the earlier stack address and disable flag must be back.
        if (after.ss_sp != before.ss_sp || (after.ss_flags & SS_DISABLE) != (before.ss_flags & SS_DISABLE))
            failure += "previous stack not put back; ";
        if (crUnregisterThread() == 0)
            failure += "second unregister succeeded; ";
    });
    worker.join();
    EXPECT_EQ(failure, "");
    // Flag 0 is accepted in the worker, while 1 must be refused.
    EXPECT_NE(crRegisterThread(1), 0) << "unknown flags";
}

TEST_F(Installed, AttachmentsThatWouldClashInTheReportFolderAreRefused)
{
    // The messy path still copies as "log.txt", which the first case below then clashes with.
    ASSERT_EQ(crAttachFile(".//log//log.txt", nullptr, "Log File", 1), 0) << lastError();
    const struct {
        const char* path;
        const char* destination;
        const char* text;
    } cases[] = {
        {"other/log.txt", nullptr, "crAttachFile: another attached file is already copied as \"log.txt\"."},
        {"report.txt", nullptr, "crAttachFile: \"report.txt\" is the name of the report's own file."},
        {"a.txt", "maps.txt", "crAttachFile: \"maps.txt\" is the name of the report's own file."},
        {"a.txt", "../a.txt", "crAttachFile: \"../a.txt\" cannot name a file in the report folder."},
        {"", nullptr, "crAttachFile: no file was named."},
        {nullptr, nullptr, "crAttachFile: no file was named."},
    };
    for (const auto& c : cases) {
        EXPECT_NE(crAttachFile(c.path, c.destination, "", 0), 0) << c.text;
        EXPECT_EQ(lastError(), c.text);
    }
    // Naming a different destination makes the same source file acceptable.
    EXPECT_EQ(crAttachFile("other/log.txt", "previous-log.txt", "Older log", 1), 0) << lastError();
}

} // namespace
