#pragma once
// Runs a program of ours as a separate process, to its end, with its standard output and
// standard error captured apart (a ChildProcess, killed after its hang guard).

#include <string>
#include <vector>

struct ProgramRun {
    int status = -1; // exit status; -1 when it did not end normally or could not start
    std::string out;
    std::string err;
};

// argv[0] is the program's path. Standard input is empty.
ProgramRun runProgram(const std::vector<std::string>& argv);
