#pragma once
// Named worker threads with a priority, a join with a time limit, and a way to let go of
// a thread that does not stop.
//
// A thread body that may be let go must own (e.g. by std::shared_ptr captured in the
// body) everything it can still touch: after letGo() the owner may free its own objects
// while the body runs on.

#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>

namespace platform {

enum class ThreadPriority {
    Normal,
    // SCHED_FIFO at its highest level where the process may; otherwise the lowest nice
    // value the process may take (RLIMIT_NICE, CAP_SYS_NICE), never lower than it runs at.
    TimeCritical,
};

inline constexpr int kJoinForever = -1;

class Thread {
public:
    Thread() = default;
    // Joins without limit if the thread was neither joined nor let go; owners that must
    // not block call join(timeout) and letGo() themselves.
    ~Thread();
    Thread(Thread&&) noexcept;
    Thread& operator=(Thread&&) noexcept;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts `body` on a new thread named `name` (cut to 15 characters, the kernel's limit;
    // visible in ps -L, top and /proc/self/task/*/comm). The body runs at normal priority
    // until setPriority() says otherwise. Returns 0 or the errno of the failure.
    // A Thread that is still running must be joined or let go before it starts again (EBUSY).
    int start(const std::string& name, std::function<void()> body);

    // Returns 0, or the errno of a real refusal (ESRCH: the thread is gone). Lack of
    // privilege is not a refusal: the thread then gets the best priority the process may give.
    int setPriority(ThreadPriority priority);

    // Waits up to timeoutMs (kJoinForever: no limit) for the body to return. True when the
    // thread has ended and is joined (also when there was no thread); false on time-out.
    bool join(int timeoutMs = kJoinForever);

    // Forgets a thread that did not stop: it runs on detached, and its body keeps alive
    // what it owns. Nothing of the Thread object is touched by the body afterwards.
    void letGo();

    bool running() const;       // started, not joined or let go, body not yet returned
    bool joinable() const;      // started, not joined or let go
    pid_t tid() const;          // kernel thread id, 0 without a thread

    struct State; // shared by the owner and the running body

private:
    std::shared_ptr<State> m_state;
};

// Applies a priority to the calling thread; same rules and results as Thread::setPriority.
int setCurrentThreadPriority(ThreadPriority priority);

// Sleeps for ms milliseconds; 0 only yields the processor.
void sleepMs(int ms);

} // namespace platform
