#include "test_tool/views/send_to_ui.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

// One lock and one condition for every send: there is only ever a handful of senders, and one
// condition lets wakeUiSenders reach all of them.
std::mutex& sendLock()
{
    static std::mutex lock;
    return lock;
}

std::condition_variable& sendDone()
{
    static std::condition_variable done;
    return done;
}

// How often a waiting sender looks at its run flag when nobody wakes it.
constexpr auto kFlagCheckInterval = std::chrono::milliseconds(20);

enum class SendState { Queued, Taken, Done, Abandoned };

struct PendingSend {
    SendState state = SendState::Queued;
    // Points into the sender's frame; only dereferenced while the sender waits for a taken send.
    const std::function<void()>* work = nullptr;
};

bool isUiThread()
{
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

bool sendWithFlag(const std::function<void()>& work, const std::function<bool()>& keepWaiting)
{
    if (QCoreApplication::instance() == nullptr)
        return false;
    if (isUiThread()) {
        work();
        return true;
    }
    if (!keepWaiting())
        return false;

    auto pending = std::make_shared<PendingSend>();
    pending->work = &work;
    // The queued functor holds the state, not the work: an abandoned send leaves nothing behind
    // that refers to the sender's frame.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [pending] {
            {
                std::lock_guard lock(sendLock());
                if (pending->state == SendState::Abandoned)
                    return;
                pending->state = SendState::Taken;
            }
            (*pending->work)();
            {
                std::lock_guard lock(sendLock());
                pending->state = SendState::Done;
            }
            sendDone().notify_all();
        },
        Qt::QueuedConnection);

    std::unique_lock lock(sendLock());
    for (;;) {
        if (pending->state == SendState::Done)
            return true;
        if (pending->state == SendState::Queued && !keepWaiting()) {
            pending->state = SendState::Abandoned;
            return false;
        }
        sendDone().wait_for(lock, kFlagCheckInterval);
    }
}

} // namespace

bool sendToUi(const std::function<void()>& work, const std::atomic<bool>& runFlag)
{
    return sendWithFlag(work, [&runFlag] { return runFlag.load(); });
}

bool sendToUi(const std::function<void()>& work, const std::atomic<int>& runFlag)
{
    return sendWithFlag(work, [&runFlag] { return runFlag.load() != 0; });
}

void wakeUiSenders()
{
    // Taking the lock orders the wake after any flag check a sender is doing right now.
    { std::lock_guard lock(sendLock()); }
    sendDone().notify_all();
}
