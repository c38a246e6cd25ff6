#pragma once
// The synchronous send from a worker thread to the UI thread: the worker hands the UI thread a piece of
// widget work and waits until it has run, the way a window message is sent and answered. Unlike a
// blocking queued call it can be abandoned: while the work still sits in the UI thread's queue, the
// sender gives up as soon as its run flag is cleared, so a UI thread that is busy stopping the worker
// never deadlocks with it.
//
// A send allocates nothing: the work is referred to where the sender keeps it, each sending thread
// has one hand-over record of its own, and the UI thread is woken through an eventfd it watches
// (made on the UI thread on the first send from another thread, which alone goes through Qt's
// posted events).

#include <atomic>
#include <type_traits>
#include <utility>

// A reference to a callable the caller keeps alive during the call: no copy, no allocation.
class UiWork {
public:
    template <typename Work,
              typename = std::enable_if_t<!std::is_same_v<std::remove_cvref_t<Work>, UiWork>>>
    UiWork(const Work& work) // NOLINT: converts from any callable on purpose
        : m_work(&work), m_call([](const void* w) { (*static_cast<const Work*>(w))(); })
    {
    }
    void operator()() const { m_call(m_work); }

private:
    const void* m_work;
    void (*m_call)(const void*);
};

// Runs `work` on the UI thread (the thread of the QCoreApplication) and waits until it has finished.
// - Called on the UI thread itself: runs `work` directly and returns true.
// - Otherwise hands it to the UI thread's event loop and waits. Returns true once it has run. Returns
//   false without running it when `runFlag` reads false before the UI thread has taken the work (also
//   when the flag is already false on entry). Once the UI thread has taken the work the sender waits
//   for the end of it whatever the flag says, so `work` may refer to the sender's stack.
// - Returns false without running it when there is no QCoreApplication, or when the application
//   goes before it has taken the work.
// `work` must not throw.
bool sendToUi(UiWork work, const std::atomic<bool>& runFlag);
bool sendToUi(UiWork work, const std::atomic<int>& runFlag);

// Sends queued for the UI thread that it has not taken yet (diagnostics and tests). Any thread.
int pendingUiSends();

// Wakes every waiting sender so that it looks at its run flag at once. A stop sequence calls it right
// after clearing a run flag; without it a sender notices the cleared flag within a short interval.
void wakeUiSenders();
