#pragma once
// Kernel-style events on eventfd: auto-reset (one waiter wakes and the event resets)
// or manual-reset (stays set until reset), and waits on one or several of them.

#include <cstddef>
#include <initializer_list>
#include <span>

namespace platform {

enum class ResetMode { Automatic, Manual };

class Event {
public:
    explicit Event(ResetMode mode, bool initiallySet = false);
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void set();
    void reset();
    // Non-blocking check; an automatic event that is set is consumed.
    bool tryWait();

    int fd() const { return m_fd; }
    ResetMode mode() const { return m_mode; }

private:
    int m_fd = -1;
    ResetMode m_mode;
};

inline constexpr int kWaitForever = -1;

struct WaitResult {
    enum class Kind { Signaled, TimedOut, Failed };
    Kind kind = Kind::Failed;
    std::size_t index = 0; // which event, when Signaled
    int error = 0;         // errno, when Failed

    bool signaled() const { return kind == Kind::Signaled; }
    bool timedOut() const { return kind == Kind::TimedOut; }
};

// Waits until one of the events is set (the lowest index wins when several are),
// the time-out in milliseconds passes (kWaitForever: no limit) or the wait fails.
WaitResult waitForAny(std::span<Event* const> events, int timeoutMs);
WaitResult waitForAny(std::initializer_list<Event*> events, int timeoutMs);
WaitResult waitFor(Event& event, int timeoutMs);

} // namespace platform
