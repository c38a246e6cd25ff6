/*
 * Events sit on an eventfd counter: set() adds one to it, reset() and an automatic event's
 * tryWait() read it back to zero, and a manual event's tryWait() only polls it. waitForAny() polls
 * every event's descriptor together, then claims the lowest ready one through tryWait(), waiting
 * again when another waiter took it first.
 */
#include "platform/event.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/eventfd.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace platform {

Event::Event(ResetMode mode, bool initiallySet) : m_mode(mode)
{
    // Non-blocking, so reading an unset event fails with EAGAIN instead of blocking reset() or
    // tryWait().
    m_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_fd < 0)
        throw std::system_error(errno, std::generic_category(), "eventfd");
    if (initiallySet)
        set();
}

Event::~Event()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void Event::set()
{
    // The counter only needs to be non-zero; repeated sets before a wait wake once.
    const std::uint64_t one = 1;
    while (::write(m_fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void Event::reset()
{
    std::uint64_t value;
    // One read takes the whole counter to zero, however many sets came before.
    while (::read(m_fd, &value, sizeof value) < 0 && errno == EINTR) {
    }
}

bool Event::tryWait()
{
    if (m_mode == ResetMode::Automatic) {
        std::uint64_t value;
        ssize_t n;
        while ((n = ::read(m_fd, &value, sizeof value)) < 0 && errno == EINTR) {
        }
        // An unset event's read fails with EAGAIN, so this gives false.
        return n == sizeof value;
    }
    // A manual event is only looked at; its counter stays, so it stays set.
    pollfd p{m_fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

WaitResult waitForAny(std::span<Event* const> events, int timeoutMs)
{
    if (events.empty())
        return {WaitResult::Kind::Failed, 0, EINVAL}; // would otherwise sleep for ever
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    std::vector<pollfd> fds(events.size());
    for (std::size_t i = 0; i < events.size(); ++i)
        fds[i] = pollfd{events[i]->fd(), POLLIN, 0};

    for (;;) {
        int wait = kWaitForever;
        if (timeoutMs >= 0) {
            // The time left is taken from the deadline on each pass, so restarts after EINTR or a
            // lost race do not lengthen the wait: with 500 ms asked and 300 ms gone, poll gets
            // 200.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            wait = left > 0 ? static_cast<int>(left) : 0;
        }
        const int n = ::poll(fds.data(), fds.size(), wait);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return {WaitResult::Kind::Failed, 0, errno};
        }
        if (n == 0)
            return {WaitResult::Kind::TimedOut, 0, 0};
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].revents & (POLLERR | POLLNVAL))
                return {WaitResult::Kind::Failed, i, EBADF};
            // An automatic event may have been taken by another waiter in between: then wait on.
            if ((fds[i].revents & POLLIN) && events[i]->tryWait())
                return {WaitResult::Kind::Signaled, i, 0};
        }
        // With no time-out to spend, a lost race ends the wait instead of polling again.
        if (timeoutMs == 0)
            return {WaitResult::Kind::TimedOut, 0, 0};
    }
}

WaitResult waitForAny(std::initializer_list<Event*> events, int timeoutMs)
{
    return waitForAny(std::span<Event* const>(events.begin(), events.size()), timeoutMs);
}

WaitResult waitFor(Event& event, int timeoutMs)
{
    Event* one[] = {&event};
    return waitForAny(one, timeoutMs);
}

} // namespace platform
