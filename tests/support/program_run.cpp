/*
 * Starts the program with empty input and its two outputs sent to files in a temporary folder. It
 * waits for the program to end, then reads both files back.
 */
#include "program_run.h"

#include "child_process.h"
#include "temp_dir.h"

#include <stdexcept>

ProgramRun runProgram(const std::vector<std::string>& argv)
{
    TempDir capture;
    ChildOptions options;
    options.input = ChildStream::null();
    options.output = ChildStream::file(capture.file("stdout"));
    options.error = ChildStream::file(capture.file("stderr"));
    ProgramRun run;
    try {
        ChildProcess program(argv, options);
        run.status = program.wait(kHangGuardMs);
    } catch (const std::runtime_error&) {
        run.err = "cannot start " + argv[0];
        return run;
    }
    run.out = readWholeFile(capture.file("stdout"));
    run.err = readWholeFile(capture.file("stderr"));
    return run;
}
