// Starts like the Test Tool (log and crash reporter), logs from a registered worker thread named as
// the reader thread, and crashes there in the way its argument names.
// Run by tool_crash_report_test in a directory that has a "log" folder.

#include "test_tool/support/crash_reporting.h"
#include "test_tool/support/log.h"

#include <pthread.h>

#include <string>
#include <thread>

namespace {

volatile int* volatile g_nowhere = nullptr;
volatile bool g_stop = false;

__attribute__((noinline)) void readerWritesThroughNull()
{
    *g_nowhere = 1;
}

// Each call keeps a frame of its own; the volatile flag keeps the compiler from calling it endless.
__attribute__((noinline)) int readerRecursesWithoutEnd(int depth)
{
    volatile char frame[512];
    frame[depth % sizeof frame] = static_cast<char>(depth);
    if (g_stop)
        return 0;
    return readerRecursesWithoutEnd(depth + 1) + frame[0];
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const std::string mode = argv[1];
    if (mode != "segv" && mode != "stack-overflow")
        return 2;

    Install();
    WriteLog("[Success] Test Tool started.");
    std::thread reader([&mode] {
        pthread_setname_np(pthread_self(), "SoftingCan");
        RegisterThread();
        WriteLog("[Success] SoftingCan thread started.");
        for (int batch = 1; batch <= 50; ++batch)
            WriteLog("[Check] batch " + std::to_string(batch) + " handed over");
        WriteLog("[Check] last line before the crash");
        if (mode == "segv")
            readerWritesThroughNull();
        else
            readerRecursesWithoutEnd(0);
        UnregisterThread();
    });
    reader.join();
    CloseLog();
    Uninstall();
    return 0; // not reached
}
