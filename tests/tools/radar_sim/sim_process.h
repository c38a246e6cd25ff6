#pragma once
// The simulator program as a child process of a test, with its output kept in files; killed
// if the test ends while it still runs.

#include <string>
#include <sys/types.h>
#include <vector>

class SimProcess {
public:
    SimProcess() = default;
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // Starts the program with these arguments; stdout and stderr go to files in `directory`.
    bool start(const std::string& program, const std::vector<std::string>& args, const std::string& directory);
    void signal(int number);
    // Waits for the end at most timeoutMs (a hang guard); the wait status, or -1 on time-out.
    int waitForExit(int timeoutMs);

    std::string standardOutput() const;
    std::string standardError() const;

private:
    pid_t m_pid = -1;
    std::string m_outPath, m_errPath;
};
