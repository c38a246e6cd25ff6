// A program that installs the crash reporter and then crashes in the way its argument names.
// Run by crash_report_test in a directory of its own; the report lands in ./crash-reports.

#include "crashrpt/crashrpt.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <barrier>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

// Appends to the attached file: its copy in the report then shows that the callback ran first.
int noteCallback(const CrCrashInfo* info)
{
    if (FILE* notes = std::fopen("notes.txt", "a")) {
        std::fprintf(notes, "callback ran for signal %d\n", info->signal);
        std::fclose(notes);
    }
    return *static_cast<const int*>(info->userData);
}

int g_callbackResult = 1;

// Volatile so that the compiler keeps every faulting access as written.
volatile int* volatile g_nowhere = nullptr;
volatile int g_zero = 0;
volatile int g_seven = 7;

__attribute__((noinline)) void crashChildWriteThroughNull()
{
    *g_nowhere = 1;
}

__attribute__((noinline)) void crashChildThrowUncaught()
{
    throw std::runtime_error("worker gave up");
}

__attribute__((noinline)) void crashChildDivideByZero()
{
    volatile int result = g_seven / g_zero; // 1 / x would be folded into a comparison
    (void)result;
}

__attribute__((noinline)) void crashChildIllegalInstruction()
{
    __builtin_trap();
}

// Touching a page of a file mapping beyond the file's end raises SIGBUS.
__attribute__((noinline)) void crashChildTouchBeyondFile()
{
    FILE* file = std::tmpfile();
    const long page = ::sysconf(_SC_PAGESIZE);
    auto* bytes = static_cast<volatile char*>(::mmap(nullptr, static_cast<std::size_t>(page), PROT_READ | PROT_WRITE,
                                                     MAP_SHARED, fileno(file), 0));
    bytes[0] = 1;
}

void onWorker(const char* name, void (*crash)())
{
    std::thread worker([name, crash] {
        pthread_setname_np(pthread_self(), name);
        if (crRegisterThread(0) != 0)
            std::_Exit(3);
        crash();
        crUnregisterThread();
    });
    worker.join();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const std::string mode = argv[1];

    CrInstallInfo info{};
    info.size = sizeof info;
    info.applicationName = "Crash Child";
    info.applicationVersion = "1.0";
    info.flags = 0x9FFF;
    if (crInstall(&info) != 0)
        return 4;
    if (mode == "no-report")
        g_callbackResult = 0;
    crSetCrashCallback(noteCallback, &g_callbackResult);
    if (FILE* notes = std::fopen("notes.txt", "w")) {
        std::fputs("notes before the crash\n", notes);
        std::fclose(notes);
    }
    crAttachFile("notes.txt", nullptr, "Notes", 1);
    crSetReportOption(9, 95);

    if (mode == "exception-worker")
        onWorker("Thrower", crashChildThrowUncaught);
    else if (mode == "abort")
        std::abort();
    else if (mode == "fpe")
        crashChildDivideByZero();
    else if (mode == "ill")
        crashChildIllegalInstruction();
    else if (mode == "bus")
        crashChildTouchBeyondFile();
    else if (mode == "no-report")
        crashChildWriteThroughNull();
    else if (mode == "attachments-full") {
        // Fifteen more fill the table; the seventeenth is refused and says why.
        for (int i = 2; i <= 17; ++i) {
            const std::string name = "file" + std::to_string(i) + ".txt";
            if (FILE* file = std::fopen(name.c_str(), "w"))
                std::fclose(file);
            if (crAttachFile(name.c_str(), nullptr, "Filler", 0) != 0) {
                char text[256];
                crLastErrorText(text, sizeof text);
                std::fprintf(stderr, "attachment %d refused: %s\n", i, text);
            }
        }
        std::abort();
    }
    else if (mode == "two-workers") {
        // Both crash at once: one report, and the process still ends by the signal.
        std::barrier start(2);
        auto crashAfterStart = [&start](const char* name) {
            pthread_setname_np(pthread_self(), name);
            crRegisterThread(0);
            start.arrive_and_wait();
            crashChildWriteThroughNull();
        };
        std::thread first(crashAfterStart, "FirstWorker");
        std::thread second(crashAfterStart, "SecondWorker");
        first.join();
        second.join();
    } else {
        return 2;
    }
    return 0; // not reached when the crash happened
}
