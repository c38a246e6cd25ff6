// The synchronous, cancellable send to the UI thread.
#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "test_tool/views/send_to_ui.h"
#include "tests/test_tool/views/worker_call.h"

namespace {

TEST(UiSendTest, RunsTheWorkOnTheUiThreadAndWaitsForIt)
{
    const std::atomic<bool> run{true};
    QThread* ranOn = nullptr;
    bool finishedBeforeReturn = false;
    const bool sent = callFromWorker([&] {
        const bool ok = sendToUi([&] { ranOn = QThread::currentThread(); }, run);
        finishedBeforeReturn = ranOn != nullptr;
        return ok;
    });
    EXPECT_TRUE(sent);
    EXPECT_TRUE(finishedBeforeReturn);
    EXPECT_EQ(ranOn, QThread::currentThread());
}

TEST(UiSendTest, OnTheUiThreadRunsDirectly)
{
    const std::atomic<int> run{0}; // not even looked at
    bool ran = false;
    EXPECT_TRUE(sendToUi([&] { ran = true; }, run));
    EXPECT_TRUE(ran);
}

TEST(UiSendTest, GivesUpWithoutRunningWhenTheFlagIsClearedBeforeTheUiTakesIt)
{
    for (bool clearedBeforeSend : {true, false}) {
        std::atomic<int> run{clearedBeforeSend ? 0 : 1};
        std::atomic<bool> ran{false};
        bool sent = true;
        // The UI thread does not run its loop meanwhile, as when it is busy stopping the worker.
        std::thread worker([&] { sent = sendToUi([&] { ran = true; }, run); });
        run = 0;
        wakeUiSenders();
        worker.join();
        QCoreApplication::processEvents(); // the abandoned send is still queued: it must not run now
        EXPECT_FALSE(sent);
        EXPECT_FALSE(ran);
    }
}

TEST(UiSendTest, OnceTakenTheSendCompletesEvenIfTheFlagIsClearedMeanwhile)
{
    std::atomic<bool> run{true};
    int steps = 0;
    const bool sent = callFromWorker([&] {
        return sendToUi(
            [&] {
                run = false;
                wakeUiSenders();
                ++steps; // the sender still waits for this
            },
            run);
    });
    EXPECT_TRUE(sent);
    EXPECT_EQ(steps, 1);
}

} // namespace
