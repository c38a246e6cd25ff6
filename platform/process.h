#pragma once
// Start a console program in a terminal window of its own, and watch it end.
//
// Terminal choice, in order:
//   1. KELVANORE_TERMINAL, if set: "none" runs the program directly with the caller's
//      standard input and output; anything else is a command prefix split at blanks, the
//      program path appended (e.g. "xterm -e", "konsole -e", "gnome-terminal --wait --").
//   2. With a display (DISPLAY or WAYLAND_DISPLAY): "xterm -e" if xterm is on the PATH,
//      else "x-terminal-emulator -e". Both keep the window exactly as long as the program
//      runs, so the window's end is the program's end (x-terminal-emulator may point to an
//      emulator that returns at once; set KELVANORE_TERMINAL then).
//   3. No display, but standard input is a terminal: run directly, sharing that terminal.
//   4. Otherwise fail with ENXIO: there is nowhere the operator could see the program.

#include <string>
#include <sys/types.h>

namespace platform {

// A started process; the owner may ask whether it has ended. Forgetting a process that still
// runs does not kill it; it is reaped in the background when it ends.
class Process {
public:
    Process() = default;
    explicit Process(pid_t pid) : m_pid(pid) {}
    ~Process();
    Process(Process&& other) noexcept;
    Process& operator=(Process&& other) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool valid() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }

    // Zero-time-out check (waitpid WNOHANG). True once the process has ended; also true
    // for an empty handle.
    bool hasEnded();
    // Waits up to timeoutMs (-1: no limit) for the end; true when it has ended.
    bool waitForEnd(int timeoutMs);
    // The wait status (see waitpid) once hasEnded(); -1 before.
    int waitStatus() const { return m_status; }

    // Forgets the process (reaped in the background if it still runs).
    void release();

private:
    pid_t m_pid = -1;
    bool m_ended = false;
    int m_status = -1;
};

// The program's path: `fileName` in the working directory, else beside this process's own
// executable; a name with a '/' is taken as it is. Empty when no executable file is found.
std::string findProgram(const std::string& fileName);

// Starts the program found for `fileName` in a terminal window (see above). Returns 0 and
// the process in `process`, or an errno value: ENOENT when the program is not found, ENXIO
// when there is no terminal to run it in, or the failure of posix_spawn. `why`, if given,
// receives a sentence for the operator or the log.
int launchConsoleProgram(const std::string& fileName, Process& process, std::string* why = nullptr);

} // namespace platform
