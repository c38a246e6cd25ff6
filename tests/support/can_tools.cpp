/*
 * Probes for python3 and its `can` module, and runs python-can scripts through runProgram with the
 * script passed by -c. The script's arguments follow it, so Python sees them from sys.argv[1] on.
 */
#include "can_tools.h"

#include <unistd.h>

bool haveProgram(const char* path)
{
    // True only when the file exists and this process may execute it.
    return ::access(path, X_OK) == 0;
}

bool havePythonCan()
{
    // The program is checked first, so a missing interpreter is reported as absent rather than as
    // a failed run.
    return haveProgram("/usr/bin/python3") && runProgram({"/usr/bin/python3", "-c", "import can"}).status == 0;
}

ProgramRun runPythonCan(const std::string& script, const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv{"/usr/bin/python3", "-c", script};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runProgram(argv);
}

std::string writeTwoBusLog(const std::string& path, int cycles)
{
    const ProgramRun run = runPythonCan(
        "import can, sys\n"
        "cycles = int(sys.argv[2])\n"
        "with can.Logger(sys.argv[1]) as log:\n"
        "    for n in range(cycles):\n"
        "        for bus, offset in (('can0', 0.0), ('can1', 0.025)):\n"
        "            t = 1700000000.0 + n * 0.05 + offset\n"
        "            for slot, can_id in enumerate((0x310, 0x311)):\n"
        "                data = bytes([0x28, 0x8A, 0x24, 0x88, 0x94, 0x3C, slot << 5, 0x00])\n"
        "                log.on_message_received(can.Message(timestamp=t + slot * 0.001, arbitration_id=can_id,\n"
        "                                                    is_extended_id=False, data=data, channel=bus))\n",
        {path, std::to_string(cycles)});
    // An empty string means success. Otherwise the exit status and python's standard error are
    // joined into one message a test can skip or fail with.
    return run.status == 0 ? std::string() : "python-can: status " + std::to_string(run.status) + ": " + run.err;
}
