// The synchronous, cancellable send to the UI thread.
#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QMetaObject>
#include <QTimer>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

#include "test_tool/views/send_to_ui.h"
#include "tests/test_tool/views/worker_call.h"
#include "wait_until.h"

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

TEST(UiSendTest, SendsOfSeveralThreadsEachRunOnceAndInTheirOrder)
{
    // The processing threads of two channels and a rebuild can send at once: each thread's sends
    // queue behind the others' and none is lost, run twice or overtaken by its own later send.
    constexpr int kThreads = 4;
    constexpr int kSends = 300;
    const std::atomic<bool> run{true};
    std::array<int, kThreads> lastSeen{};
    std::array<int, kThreads> outOfOrder{};
    std::atomic<int> finished{0};
    QEventLoop loop;
    QTimer::singleShot(60000, &loop, &QEventLoop::quit); // hang guard only
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 1; i <= kSends; ++i)
                sendToUi([&, t, i] { outOfOrder[t] += lastSeen[t] + 1 != i; lastSeen[t] = i; }, run);
            if (finished.fetch_add(1) + 1 == kThreads)
                QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
    }
    loop.exec();
    for (std::thread& sender : senders)
        sender.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(lastSeen[t], kSends) << t;
        EXPECT_EQ(outOfOrder[t], 0) << t;
    }
}

TEST(UiSendTest, ASendWithdrawnBeforeTheUiTookItLeavesTheQueueUsableForTheNext)
{
    std::atomic<int> run{1};
    std::atomic<bool> withdrawnRan{false};
    bool withdrawnSent = true;
    // Queued while the UI thread runs no loop, then withdrawn.
    std::thread worker([&] { withdrawnSent = sendToUi([&] { withdrawnRan = true; }, run); });
    ASSERT_TRUE(waitUntil([] { return pendingUiSends() == 1; }));
    run = 0;
    wakeUiSenders();
    worker.join();
    EXPECT_FALSE(withdrawnSent);
    EXPECT_EQ(pendingUiSends(), 0) << "the withdrawn send is still queued";

    // The next sends, from this thread's worker and another, are served as ever.
    const std::atomic<bool> running{true};
    for (int i = 0; i < 2; ++i) {
        bool ran = false;
        EXPECT_TRUE(callFromWorker([&] { return sendToUi([&] { ran = true; }, running); }));
        EXPECT_TRUE(ran);
    }
    QCoreApplication::processEvents();
    EXPECT_FALSE(withdrawnRan);
}

} // namespace
