#pragma once
// The synchronous send from a worker thread to the UI thread: the worker hands the UI thread a piece of
// widget work and waits until it has run, the way a window message is sent and answered. Unlike a
// blocking queued call it can be abandoned: while the work still sits in the UI thread's queue, the
// sender gives up as soon as its run flag is cleared, so a UI thread that is busy stopping the worker
// never deadlocks with it.

#include <atomic>
#include <functional>

// Runs `work` on the UI thread (the thread of the QCoreApplication) and waits until it has finished.
// - Called on the UI thread itself: runs `work` directly and returns true.
// - Otherwise posts it to the UI thread's event loop and waits. Returns true once it has run. Returns
//   false without running it when `runFlag` reads false before the UI thread has taken the work (also
//   when the flag is already false on entry). Once the UI thread has taken the work the sender waits
//   for the end of it whatever the flag says, so `work` may refer to the sender's stack.
// - Returns false without running it when there is no QCoreApplication.
// `work` must not throw.
bool sendToUi(const std::function<void()>& work, const std::atomic<bool>& runFlag);
bool sendToUi(const std::function<void()>& work, const std::atomic<int>& runFlag);

// Wakes every waiting sender so that it looks at its run flag at once. A stop sequence calls it right
// after clearing a run flag; without it a sender notices the cleared flag within a short interval.
void wakeUiSenders();
