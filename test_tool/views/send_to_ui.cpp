#include "test_tool/views/send_to_ui.h"

#include <QCoreApplication>
#include <QObject>
#include <QSocketNotifier>
#include <QThread>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include <sys/eventfd.h>
#include <unistd.h>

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

enum class SendState { Idle, Queued, Taken, Done, Dropped };

// A sending thread's one hand-over: a send is synchronous, so a thread never has two. Every field
// is read and written under sendLock(); `work` points into the sender's frame and is only called
// while the sender waits for a taken send.
struct HandOver {
    SendState state = SendState::Idle;
    const UiWork* work = nullptr;
    HandOver* next = nullptr;
};

thread_local HandOver t_handOver;

// The UI thread's end of the sends: a queue of hand-overs and an eventfd the UI thread's event
// loop watches. A child of the application, made on its thread when the application starts.
class UiMailbox final : public QObject {
public:
    static UiMailbox* s_current; // under sendLock()

    UiMailbox(QCoreApplication& app, int eventFd)
        : QObject(&app), m_eventFd(eventFd), m_notifier(eventFd, QSocketNotifier::Read)
    {
        connect(&m_notifier, &QSocketNotifier::activated, this, [this] { runQueued(); });
        std::lock_guard lock(sendLock());
        s_current = this;
    }

    ~UiMailbox() override
    {
        {
            // Sends the application never took end with false.
            std::lock_guard lock(sendLock());
            if (s_current == this)
                s_current = nullptr;
            for (HandOver* queued = m_head; queued != nullptr; queued = queued->next)
                queued->state = SendState::Dropped;
            m_head = m_tail = nullptr;
        }
        sendDone().notify_all();
        ::close(m_eventFd);
    }

    // Under sendLock(): queues the hand-over and wakes the UI thread.
    void enqueue(HandOver& handOver)
    {
        handOver.state = SendState::Queued;
        handOver.next = nullptr;
        (m_tail != nullptr ? m_tail->next : m_head) = &handOver;
        m_tail = &handOver;
        const std::uint64_t one = 1;
        // Never blocks: the counter would have to reach 2^64 - 1 first. Nothing else can fail here.
        [[maybe_unused]] const ssize_t written = ::write(m_eventFd, &one, sizeof one);
    }

    // Under sendLock(): hand-overs queued and not taken.
    int queued() const
    {
        int count = 0;
        for (const HandOver* queued = m_head; queued != nullptr; queued = queued->next)
            ++count;
        return count;
    }

    // Under sendLock(): takes a hand-over the UI thread has not taken out of the queue.
    void withdraw(HandOver& handOver)
    {
        HandOver* previous = nullptr;
        for (HandOver* queued = m_head; queued != nullptr; previous = queued, queued = queued->next) {
            if (queued != &handOver)
                continue;
            (previous != nullptr ? previous->next : m_head) = queued->next;
            if (m_tail == queued)
                m_tail = previous;
            return;
        }
    }

private:
    void runQueued()
    {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t got = ::read(m_eventFd, &count, sizeof count); // non-blocking
        for (;;) {
            HandOver* taken = nullptr;
            {
                std::lock_guard lock(sendLock());
                taken = m_head;
                if (taken == nullptr)
                    return;
                m_head = taken->next;
                if (m_head == nullptr)
                    m_tail = nullptr;
                taken->state = SendState::Taken;
            }
            (*taken->work)();
            {
                std::lock_guard lock(sendLock());
                taken->state = SendState::Done;
            }
            sendDone().notify_all();
        }
    }

    int m_eventFd;
    QSocketNotifier m_notifier;
    HandOver* m_head = nullptr;
    HandOver* m_tail = nullptr;
};

UiMailbox* UiMailbox::s_current = nullptr;

// Every application gets its mailbox while it is being made, on its own thread.
void makeMailbox()
{
    QCoreApplication* app = QCoreApplication::instance();
    const int eventFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (app == nullptr || eventFd < 0)
        return; // no sends can be handed over; they return false
    new UiMailbox(*app, eventFd);
}
Q_COREAPP_STARTUP_FUNCTION(makeMailbox)

bool isUiThread()
{
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

template <typename Flag>
bool sendWithFlag(UiWork work, const Flag& runFlag)
{
    const auto keepWaiting = [&runFlag] { return static_cast<bool>(runFlag.load()); };
    if (QCoreApplication::instance() == nullptr)
        return false;
    if (isUiThread()) {
        work();
        return true;
    }
    if (!keepWaiting())
        return false;

    HandOver& handOver = t_handOver;
    std::unique_lock lock(sendLock());
    UiMailbox* mailbox = UiMailbox::s_current;
    if (mailbox == nullptr)
        return false;
    handOver.work = &work;
    mailbox->enqueue(handOver);
    for (;;) {
        switch (handOver.state) {
        case SendState::Done:
            handOver.state = SendState::Idle;
            return true;
        case SendState::Dropped:
            handOver.state = SendState::Idle;
            return false;
        case SendState::Queued:
            if (!keepWaiting()) {
                mailbox->withdraw(handOver); // alive: its destruction would have dropped the hand-over
                handOver.state = SendState::Idle;
                return false;
            }
            break;
        case SendState::Taken:
        case SendState::Idle:
            break;
        }
        sendDone().wait_for(lock, kFlagCheckInterval);
    }
}

} // namespace

bool sendToUi(UiWork work, const std::atomic<bool>& runFlag)
{
    return sendWithFlag(work, runFlag);
}

bool sendToUi(UiWork work, const std::atomic<int>& runFlag)
{
    return sendWithFlag(work, runFlag);
}

int pendingUiSends()
{
    std::lock_guard lock(sendLock());
    return UiMailbox::s_current != nullptr ? UiMailbox::s_current->queued() : 0;
}

void wakeUiSenders()
{
    // Taking the lock orders the wake after any flag check a sender is doing right now.
    { std::lock_guard lock(sendLock()); }
    sendDone().notify_all();
}
