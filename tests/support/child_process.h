#pragma once
// A program of ours (or a shell) run as a child process of a test: its arguments, its environment,
// where its standard streams go (inherited, /dev/null, a file, a pipe the test reads or writes, or
// a pseudo-terminal), signals, a wait with a deadline, and a kill when the object goes. A child in
// a process group of its own is killed with everything it started. Every deadline is a hang guard
// only: a healthy child ends long before.

#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "wait_until.h"

// Where one standard stream of the child goes.
struct ChildStream {
    enum class Kind { Inherit, Null, File, Pipe, SameAsOutput };
    Kind kind = Kind::Inherit;
    std::string path; // Kind::File: read from it (standard input) or made anew (output)

    static ChildStream inherit() { return {}; }
    static ChildStream null() { return {Kind::Null, {}}; }
    static ChildStream file(std::string path) { return {Kind::File, std::move(path)}; }
    // Standard input: the test writes; standard output: the test reads. Not for standard error.
    static ChildStream pipe() { return {Kind::Pipe, {}}; }
    // Standard error only: to wherever standard output goes.
    static ChildStream sameAsOutput() { return {Kind::SameAsOutput, {}}; }
};

struct ChildOptions {
    // "NAME=value" set over the inherited environment; a bare "NAME" removes the variable.
    std::vector<std::string> environment;
    std::string workingDirectory; // empty: the test's own
    ChildStream input;
    ChildStream output;
    ChildStream error;
    // Standard input and output on a pseudo-terminal, the child in a session of its own with it
    // as its controlling terminal; `input` and `output` are then not used.
    bool terminal = false;
    bool ownProcessGroup = false; // signal() and kill() reach everything the child started
    bool noCoreDump = false;      // a crash leaves no core file
    bool dropCarriageReturns = false; // output() without '\r' (a terminal adds them)
};

class ChildProcess {
public:

    // argv[0] is the program's path. Throws std::runtime_error when it cannot be started.
    explicit ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options = {});
    ~ChildProcess(); // kills and reaps a child that still runs
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return m_pid; }
    // Not yet ended (looks without reaping).
    bool running() const;
    // To the child, or to its whole group when it has one of its own.
    void signal(int number);
    // SIGKILL (to the group when it has one) and reaps it, as a crash or `kill -9` would end it.
    void kill();

    // Asks the child itself (not its group) to end with SIGTERM and waits, as wait() does.
    int terminate(int timeoutMs = kHangGuardMs);
    // Waits for the end at most timeoutMs; false when it still runs (then the destructor kills it).
    bool waitForEnd(int timeoutMs = kHangGuardMs);
    // The exit status, or -1 when it ended by a signal or did not end in time.
    int wait(int timeoutMs = kHangGuardMs);
    // The raw wait status once ended (WIFEXITED, WTERMSIG ...); -1 before.
    int rawStatus() const { return m_rawStatus; }

    // Standard input on a pipe or terminal.
    void write(std::string_view text);
    // The end of input: on a terminal the end-of-file key, on a pipe its close.
    void closeInput();
    // The descriptor the test writes the input to (the terminal's master with `terminal`).
    int inputDescriptor() const { return m_input; }

    // Standard output on a pipe or terminal. Reads what is there within timeoutMs into output();
    // false at the end of the output.
    bool readSome(int timeoutMs);
    // Reads until `condition` holds for everything read so far, at most timeoutMs.
    bool readUntil(const std::function<bool(const std::string&)>& condition, int timeoutMs = kHangGuardMs);
    // The next line not yet taken, without its newline; empty at the end of output or the deadline.
    std::string readLine(int timeoutMs = kHangGuardMs);
    // Reads to the end of the output, at most timeoutMs.
    void readToEnd(int timeoutMs = kHangGuardMs);
    const std::string& output() const { return m_output; }

private:
    pid_t m_pid = -1;
    bool m_ownGroup = false;
    bool m_dropCarriageReturns = false;
    int m_rawStatus = -1;
    int m_input = -1;
    int m_outputFd = -1;
    bool m_outputEnded = false;
    std::string m_output;
    std::size_t m_linesTaken = 0; // readLine's place in m_output
};

// A whole file, or empty when it cannot be read.
std::string readWholeFile(const std::string& path);
