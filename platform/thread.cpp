/*
 * Wraps std::thread with a shared State that records the kernel thread id and whether the body has
 * ended, guarded by a mutex and signalled through a condition variable. start waits until the
 * thread has named itself and stored its tid; join waits for the ended flag, optionally with a
 * timeout, before std::thread::join; letGo detaches. Priorities use SCHED_FIFO at the highest
 * allowed level, falling back to RLIMIT_RTPRIO and then a lower nice value, or return to
 * SCHED_OTHER with the process's nice value.
 */
#include "platform/thread.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace platform {

// Shared by the owner and the running lambda; started and ended change only under lock.
struct Thread::State {
    std::thread thread;
    std::mutex lock;
    std::condition_variable changed;
    pid_t tid = 0;
    bool started = false;
    bool ended = false;
};

namespace {

constexpr std::size_t kMaxNameLength = 15; // the kernel's comm field, without the NUL

pid_t currentTid()
{
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

int niceOf(pid_t tid, int& value)
{
    errno = 0;
    value = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    // getpriority may return -1 as a valid nice value, so clearing errno first tells it apart from
    // a failure.
    return value == -1 && errno != 0 ? errno : 0;
}

bool isPrivilegeRefusal(int error)
{
    return error == EPERM || error == EACCES;
}

// The lowest nice value the process may take without privilege (RLIMIT_NICE: 20 - limit).
int lowestUnprivilegedNice()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NICE, &limit) != 0)
        return 20;
    if (limit.rlim_cur == RLIM_INFINITY)
        return -20;
    // RLIMIT_NICE 25 gives 20 - 25 = -5; limits above 40 are capped, and a limit of 0 gives 20.
    const long lowest = 20 - static_cast<long>(std::min<rlim_t>(limit.rlim_cur, 40));
    return static_cast<int>(std::clamp(lowest, -20L, 20L));
}

int raiseNice(pid_t tid)
{
    int current = 0;
    if (int error = niceOf(tid, current))
        return error;
    // -20 works with CAP_SYS_NICE; else the rlimit's floor; else stay where we are.
    for (int target : {-20, lowestUnprivilegedNice()}) {
        // Targets go from most to least favoured; one not below the current nice ends the loop, so
        // the thread never loses priority. E.g. current 0, floor -5: -20 is refused with EPERM,
        // then -5 is set.
        if (target >= current)
            break;
        if (::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), target) == 0)
            return 0;
        if (!isPrivilegeRefusal(errno))
            return errno;
    }
    return 0;
}

int makeTimeCritical(pthread_t handle, pid_t tid)
{
    sched_param param{};
    param.sched_priority = ::sched_get_priority_max(SCHED_FIFO);
    int error = ::pthread_setschedparam(handle, SCHED_FIFO, &param);
    if (error == 0 || !isPrivilegeRefusal(error))
        return error;

    // An unprivileged process may still use SCHED_FIFO up to RLIMIT_RTPRIO.
    rlimit limit{};
    if (::getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur > 0) {
        // Capped at the soft limit, e.g. 10 gives SCHED_FIFO priority 10 instead of the maximum.
        param.sched_priority = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, param.sched_priority));
        error = ::pthread_setschedparam(handle, SCHED_FIFO, &param);
        if (error == 0 || !isPrivilegeRefusal(error))
            return error;
    }
    return raiseNice(tid);
}

int makeNormal(pthread_t handle, pid_t tid)
{
    sched_param param{};
    if (int error = ::pthread_setschedparam(handle, SCHED_OTHER, &param))
        return error;
    int processNice = 0;
    // If the process's nice cannot be read, the policy change alone stands as success; a privilege
    // refusal of the reset below is ignored too.
    if (niceOf(::getpid(), processNice) != 0)
        return 0;
    if (::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), processNice) != 0 && !isPrivilegeRefusal(errno))
        return errno;
    return 0;
}

int applyPriority(pthread_t handle, pid_t tid, ThreadPriority priority)
{
    return priority == ThreadPriority::TimeCritical ? makeTimeCritical(handle, tid) : makeNormal(handle, tid);
}

} // namespace

Thread::~Thread()
{
    if (joinable())
        join(kJoinForever);
}

Thread::Thread(Thread&&) noexcept = default;

Thread& Thread::operator=(Thread&& other) noexcept
{
    if (this != &other) {
        // Any thread held is joined first, without limit, as the destructor does.
        if (joinable())
            join(kJoinForever);
        m_state = std::move(other.m_state);
    }
    return *this;
}

int Thread::start(const std::string& name, std::function<void()> body)
{
    if (joinable())
        return EBUSY;
    if (!body)
        return EINVAL;

    auto state = std::make_shared<State>();
    // E.g. "kelvanore-decoder" (17 bytes) becomes "kelvanore-decod".
    const std::string shortName = name.substr(0, kMaxNameLength);
    try {
        // The running thread holds the state too, so a thread that is let go never
        // reaches freed memory.
        state->thread = std::thread([state, shortName, body = std::move(body)]() mutable {
            ::pthread_setname_np(::pthread_self(), shortName.c_str());
            {
                std::lock_guard lock(state->lock);
                state->tid = currentTid();
                state->started = true;
            }
            state->changed.notify_all();
            body();
            body = nullptr; // what the body owns goes before the end is announced
            {
                std::lock_guard lock(state->lock);
                state->ended = true;
            }
            state->changed.notify_all();
        });
    } catch (const std::system_error& e) {
        // std::thread reports a failed creation as system_error; a code of 0 becomes EAGAIN.
        return e.code().value() ? e.code().value() : EAGAIN;
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }

    // Wait until the thread runs, so that its name and tid are there when start returns.
    std::unique_lock lock(state->lock);
    // The predicate covers a notify sent before the wait and spurious wake-ups.
    state->changed.wait(lock, [&] { return state->started; });
    lock.unlock();
    m_state = std::move(state);
    return 0;
}

int Thread::setPriority(ThreadPriority priority)
{
    if (!joinable())
        return ESRCH;
    // tid() is set here, since start waited for it; it serves the nice fallback.
    return applyPriority(m_state->thread.native_handle(), tid(), priority);
}

bool Thread::join(int timeoutMs)
{
    if (!joinable())
        return true;
    {
        std::unique_lock lock(m_state->lock);
        auto ended = [&] { return m_state->ended; };
        // A negative timeout waits without limit; on timeout false returns with the thread still
        // joinable.
        if (timeoutMs < 0)
            m_state->changed.wait(lock, ended);
        else if (!m_state->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), ended))
            return false;
    }
    // The body has returned; only the thread's own exit is left.
    m_state->thread.join();
    m_state.reset();
    return true;
}

void Thread::letGo()
{
    // The detached lambda still holds State, so it finishes on memory of its own.
    if (joinable())
        m_state->thread.detach();
    m_state.reset();
}

bool Thread::joinable() const
{
    return m_state && m_state->thread.joinable();
}

bool Thread::running() const
{
    if (!joinable())
        return false;
    std::lock_guard lock(m_state->lock);
    return !m_state->ended;
}

pid_t Thread::tid() const
{
    if (!m_state)
        return 0;
    std::lock_guard lock(m_state->lock);
    return m_state->tid;
}

int setCurrentThreadPriority(ThreadPriority priority)
{
    return applyPriority(::pthread_self(), currentTid(), priority);
}

void sleepMs(int ms)
{
    // Zero or negative yields the processor instead of sleeping.
    if (ms <= 0)
        std::this_thread::yield();
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace platform
