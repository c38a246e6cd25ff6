// The synchronous send when the application goes while a send is still queued: its own program,
// since the application it ends is the only one a process may have at a time.
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "test_tool/views/send_to_ui.h"
#include "wait_until.h"

namespace {

TEST(UiSendWhenTheApplicationGoes, AQueuedSendReportsDroppedNotDoneAndItsWorkNeverRuns)
{
    int argc = 1;
    char name[] = "send_to_ui_app_gone_tests";
    char* argv[] = {name, nullptr};
    const std::atomic<bool> run{true};
    std::atomic<bool> ran{false};
    std::atomic<int> sent{-1};
    std::thread worker;
    {
        QCoreApplication app(argc, argv);
        worker = std::thread([&] { sent = sendToUi([&] { ran = true; }, run) ? 1 : 0; });
        // The application never runs its loop: the send stays queued until it goes.
        ASSERT_TRUE(waitUntil([] { return pendingUiSends() == 1; }));
    }
    worker.join();
    EXPECT_EQ(sent.load(), 0) << "a send the application never took reported done";
    EXPECT_FALSE(ran.load());
}

} // namespace
