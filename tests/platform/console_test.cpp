/*
 * Tests for Console drive it through a plain pipe and through a pseudo-terminal from openpty,
 * whose master end plays the user's keyboard and screen while the console gets the slave end for
 * both input and output. The PseudoTerminal helper reads the slave's termios flags to tell raw
 * mode (ICANON and ECHO both clear) from cooked mode (both set). A test can then check that the
 * terminal is raw once keyWaiting has run and cooked again afterwards. The last test forks
 * children that never destroy their console, to check that exit and termination signals still
 * restore the terminal.
 */
#include "platform/console.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "platform/unique_fd.h"

using namespace platform;

namespace {

struct Pipe {
    UniqueFd read, write;
    Pipe()
    {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        // Resetting write closes that end, which is how a test makes the reader see end of input.
        read.reset(fds[0]);
        write.reset(fds[1]);
    }
};

struct PseudoTerminal {
    UniqueFd master, slave;
    PseudoTerminal()
    {
        int m = -1, s = -1;
        EXPECT_EQ(::openpty(&m, &s, nullptr, nullptr, nullptr), 0);
        master.reset(m);
        slave.reset(s);
    }
    bool rawMode() const
    {
        termios t{};
        ::tcgetattr(slave.get(), &t);
        // Raw only when both bits are clear; a terminal with just one of them set counts as
        // neither raw nor cooked.
        return (t.c_lflag & (ICANON | ECHO)) == 0;
    }
    bool cookedMode() const
    {
        termios t{};
        ::tcgetattr(slave.get(), &t);
        return (t.c_lflag & (ICANON | ECHO)) == (ICANON | ECHO);
    }
    void type(const std::string& keys) const
    {
        // Bytes written to the master reach the slave as if typed; a short write fails the calling
        // test.
        ASSERT_EQ(::write(master.get(), keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    // What the terminal shows, without waiting for more.
    std::string shown() const
    {
        std::string text;
        char buffer[64];
        // A zero timeout makes poll answer at once, so the loop reads pending output in chunks of
        // up to 64 bytes and stops at the first moment nothing is ready, or on a read of zero or
        // an error.
        pollfd p{master.get(), POLLIN, 0};
        while (::poll(&p, 1, 0) == 1 && (p.revents & POLLIN)) {
            const ssize_t n = ::read(master.get(), buffer, sizeof buffer);
            if (n <= 0)
                break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return text;
    }
};

} // namespace

TEST(Console, PipedInputGivesItsBytesThenEndOfInputForEver)
{
    Pipe input;
    Console console(input.read.get(), STDOUT_FILENO);
    EXPECT_FALSE(console.keyWaiting(0));

    ASSERT_EQ(::write(input.write.get(), "q\n", 2), 2);
    EXPECT_TRUE(console.keyWaiting(0));
    EXPECT_EQ(console.readKey(), 'q');
    EXPECT_EQ(console.readKey(), '\n');
    EXPECT_FALSE(console.keyWaiting(0));

    input.write.reset(); // the input closes: a waiting program must not hang
    // After end of input, keyWaiting keeps reporting true and every read returns kEndOfInput, so a
    // polling loop wakes and sees the end instead of blocking.
    EXPECT_TRUE(console.keyWaiting(0));
    EXPECT_EQ(console.readKey(), kEndOfInput);
    EXPECT_EQ(console.readKeyWithEcho(), kEndOfInput);
    EXPECT_TRUE(console.keyWaiting(0));
}

TEST(Console, TerminalGivesSingleKeysWithoutEnterAndEchoesOnlyWhenAsked)
{
    PseudoTerminal terminal;
    ASSERT_TRUE(terminal.cookedMode());
    {
        Console console(terminal.slave.get(), terminal.slave.get());
        EXPECT_FALSE(console.keyWaiting(0));
        EXPECT_TRUE(terminal.rawMode());

        terminal.type("s");
        EXPECT_EQ(console.readKey(), 's'); // no Enter needed
        // Nothing echoed means the master has nothing to read.
        EXPECT_EQ(terminal.shown(), "") << "readKey must not echo";

        terminal.type("3");
        EXPECT_EQ(console.readKeyWithEcho(), '3');
        EXPECT_EQ(terminal.shown(), "3");
    }
    // The inner scope ends the console, whose destructor must bring back the cooked flags checked
    // before it was made.
    EXPECT_TRUE(terminal.cookedMode()) << "the terminal is restored when the console goes";
}

TEST(Console, HungUpTerminalIsTheEndOfInput)
{
    PseudoTerminal terminal;
    Console console(terminal.slave.get(), terminal.slave.get());
    EXPECT_FALSE(console.keyWaiting(0));
    // Closing the master hangs up the slave; the pending read must then yield kEndOfInput rather
    // than block.
    terminal.master.reset();
    EXPECT_EQ(console.readKey(), kEndOfInput);
}

// The terminal must not be left raw when the program ends without running destructors.
TEST(Console, TerminalIsRestoredAtExitAndOnTerminationSignals)
{
    const struct {
        const char* how;
        int signal; // 0: exit()
    } cases[] = {{"exit", 0}, {"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}};

    for (const auto& c : cases) {
        struct sigaction current {};
        if (c.signal && ::sigaction(c.signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
            continue; // ignored here (a background job): the console leaves it ignored, nothing to restore
        PseudoTerminal terminal;
        const pid_t child = ::fork();
        if (child == 0) {
            // Never destroyed: only the exit and signal handlers may restore the terminal.
            alignas(Console) static unsigned char storage[sizeof(Console)];
            auto* console = new (storage) Console(terminal.slave.get(), terminal.slave.get());
            console->keyWaiting(0);
            // Exit code 3 marks a console that never made the terminal raw, which would make the
            // later cooked check prove nothing.
            if (!terminal.rawMode())
                ::_exit(3);
            // The parent expects the child to die of this very signal, so the console may restore
            // the terminal on it but must still let the signal end the process.
            if (c.signal)
                ::raise(c.signal);
            std::exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        if (c.signal) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << c.how << ": the signal still ends it";
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.how;
        }
        // The parent checks through its own copy of the same slave descriptor, which sees the
        // terminal settings the child left.
        EXPECT_TRUE(terminal.cookedMode()) << c.how;
    }
}
