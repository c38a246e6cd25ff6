#pragma once
// The Configuration Tool as a child process (a ChildProcess) with its standard input and output on
// pipes, or on a pseudo-terminal, for a test that types keys and reads what it printed. Every
// wait has a generous limit, only to keep a broken program from hanging the test run.

#include "child_process.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

class ToolProcess {
public:
    enum class Console { Pipes, Terminal };

    ToolProcess(const std::string& program, const std::vector<std::string>& arguments,
                const std::vector<std::string>& extraEnvironment, Console console = Console::Pipes);
    // The child is killed when the object goes.
    ToolProcess(const ToolProcess&) = delete;
    ToolProcess& operator=(const ToolProcess&) = delete;

    void type(std::string_view keys);
    void closeInput();

    // Reads output until it holds `text` at least `occurrences` times (counted from the start).
    bool waitForOutput(std::string_view text, int occurrences = 1, int timeoutMs = kHangGuardMs);
    // Reads output until `condition` holds for everything printed so far.
    bool waitForOutputWhere(const std::function<bool(const std::string&)>& condition, int timeoutMs = kHangGuardMs);
    // Waits until every key typed so far has been read and the program's main thread sleeps,
    // i.e. it has acted on the last key and waits for the next one. Pipes only; for a program
    // whose main thread sleeps nowhere else between keys.
    bool waitUntilWaitingForKey(int timeoutMs = kHangGuardMs);
    // Terminal only: waits until the program has switched its terminal to raw keys (no line
    // buffering, no echo), so that typed keys are neither held back nor shown by the terminal.
    bool waitForRawTerminal(int timeoutMs = kHangGuardMs);
    // Reads to the end of the output and reaps the child; the exit status, or -1 when it was
    // killed or did not end in time.
    int waitForExit(int timeoutMs = kHangGuardMs);

    // Everything printed so far; carriage returns a terminal adds are dropped.
    const std::string& output() const { return m_child.output(); }

    static constexpr int kHangGuardMs = 30000;

private:
    ChildProcess m_child;
};

// Counts non-overlapping occurrences.
int countOf(std::string_view text, std::string_view part);
