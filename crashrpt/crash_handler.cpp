#include "crashrpt/crash_handler.h"

#include "crashrpt/crash_report.h"
#include "crashrpt/reporter_state.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <typeinfo>

// The handler itself only claims the crash, calls the crash callback (the installer's own code),
// writes the report and ends the process.

namespace crashrpt::detail {
namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kSignalCount = sizeof kFatalSignals / sizeof kFatalSignals[0];

struct sigaction g_previousActions[kSignalCount];
std::terminate_handler g_previousTerminate = nullptr;

// The thread whose crash is being reported; 0 while none.
std::atomic<pid_t> g_crashingThread{0};

// Set by the terminate handler just before it aborts, read by the SIGABRT report.
char g_exceptionText[1024];
std::atomic<bool> g_exceptionRecorded{false};

[[noreturn]] void endWithDefaultAction(int signal)
{
    restoreDefaultActions();
    sigset_t only{};
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::syscall(SYS_tgkill, ::getpid(), currentThreadId(), signal);
    ::_exit(128 + signal); // not reached: the default action of every fatal signal ends the process
}

void onFatalSignal(int signal, siginfo_t* info, void* context)
{
    const pid_t self = currentThreadId();
    pid_t none = 0;
    if (!g_crashingThread.compare_exchange_strong(none, self)) {
        if (none == self)
            endWithDefaultAction(signal); // a crash inside the report: give up on it
        for (;;)
            ::pause(); // another thread is reporting; its end is ours
    }

    const ReporterState& state = reporterState();
    const char* exceptionText =
        signal == SIGABRT && g_exceptionRecorded.load(std::memory_order_acquire) ? g_exceptionText : nullptr;
    CrCrashInfo crash{};
    crash.signal = signal;
    crash.code = info->si_code;
    crash.faultAddress = info->si_code > 0 ? info->si_addr : nullptr;
    crash.exceptionText = exceptionText;
    crash.userData = state.userData.load(std::memory_order_acquire);

    int writeIt = 1;
    if (CrCrashCallback callback = state.callback.load(std::memory_order_acquire))
        writeIt = callback(&crash);
    if (writeIt != 0)
        writeCrashReport(signal, info, context, exceptionText);
    endWithDefaultAction(signal);
}

void recordCurrentException() noexcept
{
    try {
        const std::type_info* type = abi::__cxa_current_exception_type();
        if (!type) {
            copyText(g_exceptionText, sizeof g_exceptionText, "std::terminate called without an active exception");
            g_exceptionRecorded.store(true, std::memory_order_release);
            return;
        }
        int status = 0;
        char* demangled = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
        std::string text = "uncaught exception of type ";
        text += status == 0 && demangled ? demangled : type->name();
        std::free(demangled);
        try {
            throw;
        } catch (const std::exception& e) {
            text += ": ";
            text += e.what();
        } catch (...) {
        }
        copyText(g_exceptionText, sizeof g_exceptionText, text.c_str());
        g_exceptionRecorded.store(true, std::memory_order_release);
    } catch (...) {
        // Out of memory while describing it: the report still shows the trace.
    }
}

[[noreturn]] void onTerminate()
{
    recordCurrentException();
    std::abort();
}

} // namespace

bool installCrashHandlers(std::string& error)
{
    // The first backtrace() loads the unwinder, which allocates: do it now, not in the handler.
    void* warmUp[2];
    ::backtrace(warmUp, 2);

    struct sigaction action {};
    action.sa_sigaction = onFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signal : kFatalSignals)
        sigaddset(&action.sa_mask, signal); // a second fault during the report ends the process at once

    for (int i = 0; i < kSignalCount; ++i) {
        if (::sigaction(kFatalSignals[i], &action, &g_previousActions[i]) != 0) {
            error = std::string("cannot handle ") + signalName(kFatalSignals[i]) + ": " + std::strerror(errno);
            for (int j = 0; j < i; ++j)
                ::sigaction(kFatalSignals[j], &g_previousActions[j], nullptr);
            return false;
        }
    }
    g_previousTerminate = std::set_terminate(onTerminate);
    return true;
}

void restoreDefaultActions()
{
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    for (int signal : kFatalSignals)
        ::sigaction(signal, &defaultAction, nullptr);
}

void removeCrashHandlers()
{
    for (int i = 0; i < kSignalCount; ++i)
        ::sigaction(kFatalSignals[i], &g_previousActions[i], nullptr);
    std::set_terminate(g_previousTerminate);
    g_previousTerminate = nullptr;
}

} // namespace crashrpt::detail