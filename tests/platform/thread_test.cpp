/*
 * Tests the Thread wrapper: a name the system can see, joins with time limits, refusing a second
 * start, letting a running thread go, and switching to time-critical priority and back. Most tests
 * use BlockedThread, whose body waits on a manual-reset Event, so the thread is surely running
 * while it is looked at. Its destructor sets that Event, so the body can always finish when the
 * helper goes out of scope. Priority checks run in a forked child, so changed scheduling or a
 * switch to another user never reaches the test process.
 */
#include "platform/thread.h"
#include "platform/event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <pwd.h>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace platform;

namespace {

constexpr int kHangGuardMs = 10000;

std::string commOf(pid_t tid)
{
    // The kernel's name for one thread of this process; the result is empty if the file cannot be
    // read.
    std::ifstream comm("/proc/self/task/" + std::to_string(tid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// A thread that blocks until released, so that its state can be looked at.
struct BlockedThread {
    // Shared, so the body's captured copy keeps the Event alive however long the thread outlives
    // this struct.
    std::shared_ptr<Event> release = std::make_shared<Event>(ResetMode::Manual);
    Thread thread;

    int start(const std::string& name)
    {
        return thread.start(name, [release = release] { waitFor(*release, kWaitForever); });
    }
    ~BlockedThread()
    {
        // Runs before the members are destroyed, so the Thread member is destroyed with its body
        // already released.
        release->set();
    }
};

} // namespace

TEST(Thread, NameIsVisibleToTheSystemAndCutToFifteenCharacters)
{
    const struct {
        const char* given;
        const char* shown;
    } cases[] = {
        {"SoftingCan", "SoftingCan"},
        {"ProcessCanData", "ProcessCanData"},
        {"InterruptThreadOne", "InterruptThread"},
    };
    for (const auto& c : cases) {
        BlockedThread t;
        ASSERT_EQ(t.start(c.given), 0);
        ASSERT_NE(t.thread.tid(), 0);
        // The system keeps at most 15 characters of a thread name, so longer names are cut, as the
        // third case shows.
        EXPECT_EQ(commOf(t.thread.tid()), c.shown) << c.given;
    }
}

TEST(Thread, JoinGivesUpAfterItsTimeLimitAndSucceedsOnceTheBodyReturns)
{
    BlockedThread t;
    ASSERT_EQ(t.start("Blocked"), 0);
    // Gives up after 20 ms while the body is still blocked, and the thread stays running and
    // joinable.
    EXPECT_FALSE(t.thread.join(20));
    EXPECT_TRUE(t.thread.running());
    EXPECT_TRUE(t.thread.joinable());

    t.release->set();
    EXPECT_TRUE(t.thread.join(kHangGuardMs));
    EXPECT_FALSE(t.thread.joinable());
    EXPECT_TRUE(t.thread.join(0)); // nothing left to join
}

TEST(Thread, StartWhileStillRunningIsRefused)
{
    BlockedThread t;
    ASSERT_EQ(t.start("First"), 0);
    // A second start on a Thread whose body still runs returns EBUSY.
    EXPECT_EQ(t.thread.start("Second", [] {}), EBUSY);
}

TEST(Thread, ThreadLetGoRunsOnWithWhatItOwnsAfterItsOwnerIsGone)
{
    auto go = std::make_shared<Event>(ResetMode::Manual);
    auto finished = std::make_shared<Event>(ResetMode::Manual);
    std::weak_ptr<std::string> watched;
    {
        auto state = std::make_shared<std::string>("state of the worker");
        watched = state;
        Thread owner;
        ASSERT_EQ(owner.start("LetGo", [go, finished, state] {
            waitFor(*go, kWaitForever);
            state->append(" touched after let go");
            finished->set();
        }), 0);
        // The body waits on go, so a zero-time join cannot succeed yet.
        EXPECT_FALSE(owner.join(0));
        // After letGo the Thread holds nothing to join, which is why a zero-time join succeeds.
        owner.letGo();
        EXPECT_FALSE(owner.joinable());
        EXPECT_TRUE(owner.join(0));
    } // the owner and its Thread are gone; only the body holds the state now
    // The shared state is alive only through the running body's captured copy.
    EXPECT_FALSE(watched.expired());
    go->set();
    EXPECT_TRUE(waitFor(*finished, kHangGuardMs).signaled());
}

namespace {

bool isTimeCritical(pid_t tid, int niceBefore)
{
    if (::sched_getscheduler(tid) == SCHED_FIFO)
        return true;
    // Cleared because getpriority can return -1 as a real nice value; only errno tells a failure
    // apart.
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    // Accepted as time-critical when the nice value did not rise above the one read beforehand,
    // for when SCHED_FIFO is not granted.
    return errno == 0 && nice <= niceBefore;
}

// Runs in a child process: as `user` when given (only possible as root).
int timeCriticalAndBackInChild(const char* user)
{
    // Each failing step returns its own code from 10 to 15, so the parent's exit status names the
    // step.
    if (user) {
        const passwd* account = ::getpwnam(user);
        // The group is set first, because after setuid drops root rights setgid is no longer
        // allowed.
        if (!account || ::setgid(account->pw_gid) != 0 || ::setuid(account->pw_uid) != 0)
            return 10;
    }
    BlockedThread t;
    if (t.start("TimeCritical") != 0)
        return 11;
    const int niceBefore = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
    if (t.thread.setPriority(ThreadPriority::TimeCritical) != 0)
        return 12;
    if (!isTimeCritical(t.thread.tid(), niceBefore))
        return 13;
    if (t.thread.setPriority(ThreadPriority::Normal) != 0)
        return 14;
    // Back at Normal, the thread must be under the default policy again.
    if (::sched_getscheduler(t.thread.tid()) != SCHED_OTHER)
        return 15;
    return 0;
}

int exitCodeOfChild(const char* user)
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(timeCriticalAndBackInChild(user));
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child killed by a signal maps to 100 plus the signal number, which cannot collide with
    // codes 0 to 15.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

} // namespace

TEST(Thread, TimeCriticalSucceedsWithTheRightsThisProcessHas)
{
    EXPECT_EQ(exitCodeOfChild(nullptr), 0);
}

TEST(Thread, TimeCriticalSucceedsForAnUnprivilegedUser)
{
    // Switching to another user needs root; without it the test above already runs unprivileged.
    if (::geteuid() != 0)
        GTEST_SKIP() << "already unprivileged; covered by the test above";
    if (!::getpwnam("nobody"))
        GTEST_SKIP() << "no user nobody";
    EXPECT_EQ(exitCodeOfChild("nobody"), 0);
}
