/*
 * Writes the report of a crash from inside the signal handler. writeCrashReport names a folder
 * "<root>/YYYYMMDD-HHMMSS-<pid>" from the UTC clock, creates it, and streams the header, stack
 * trace, attachment copies and a copy of /proc/self/maps into report.txt through an FdWriter.
 * Paths are built in fixed PathText buffers rather than strings, so nothing allocates, and any
 * overflow is tracked so a cut path is never opened. The frames are captured into one static array
 * and symbolised in a forked child; backtrace_symbols_fd is the fallback when the child fails or
 * runs out of time. When the folder cannot be made, the header and trace go to standard error
 * without attachments or maps.
 */
#include "crashrpt/crash_report.h"

#include "crashrpt/crash_handler.h"
#include "crashrpt/fd_writer.h"
#include "crashrpt/reporter_state.h"
#include "crashrpt/symbolise.h"

#include <execinfo.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>

// Everything here up to the symbolising child is async-signal-safe, except glibc's backtrace(), which
// is made safe by one call at install (its first call loads the unwinder). The child, forked without
// fork handlers, may allocate: if it blocks on a lock another thread held, the parent stops waiting
// and writes the raw frames instead.

namespace crashrpt::detail {
namespace {

// backtrace fills at most this many frames, and a full buffer is taken as a sign that the trace
// was cut.
constexpr int kMaxFrames = 128;
// Symbolising reads the debug information of every module in the trace; generous for a loaded machine.
constexpr int kSymboliseSeconds = 20;

// Static, so the capture takes no room on the handler's stack; the forked child sees its own copy
// of it.
void* g_frames[kMaxFrames];

// The causes the kernel gives for a fault; user-sent signals have codes <= 0.
const char* codeName(int signal, int code)
{
    // The sender codes are tested before the fault causes, so a SIGSEGV sent by kill reads "sent
    // by kill". Codes not listed fall through to the plain word "code".
    if (code == SI_USER) return "sent by kill";
    if (code == SI_TKILL) return "sent by tgkill/raise";
    if (code == SI_QUEUE) return "sent by sigqueue";
    switch (signal) {
    case SIGSEGV:
        if (code == SEGV_MAPERR) return "SEGV_MAPERR (address not mapped)";
        if (code == SEGV_ACCERR) return "SEGV_ACCERR (access not permitted)";
        break;
    case SIGBUS:
        if (code == BUS_ADRALN) return "BUS_ADRALN (misaligned address)";
        if (code == BUS_ADRERR) return "BUS_ADRERR (no such physical address)";
        if (code == BUS_OBJERR) return "BUS_OBJERR (object-specific hardware error)";
        break;
    case SIGFPE:
        if (code == FPE_INTDIV) return "FPE_INTDIV (integer divide by zero)";
        if (code == FPE_INTOVF) return "FPE_INTOVF (integer overflow)";
        if (code == FPE_FLTDIV) return "FPE_FLTDIV (floating-point divide by zero)";
        break;
    case SIGILL:
        if (code == ILL_ILLOPC) return "ILL_ILLOPC (illegal opcode)";
        if (code == ILL_ILLOPN) return "ILL_ILLOPN (illegal operand)";
        break;
    default:
        break;
    }
    return "code";
}

// The interrupted instruction's address, taken from the saved registers. Other architectures
// return 0, which matches no frame, so writeStackTrace then keeps the handler's own frames.
std::uintptr_t programCounter(const void* context)
{
    const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    return static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return static_cast<std::uintptr_t>(uc->uc_mcontext.pc);
#else
    (void)uc;
    return 0;
#endif
}

// UTC from the wall clock without the time-zone machinery (not async-signal-safe).
struct CivilTime {
    long long year;
    int month, day, hour, minute, second;
};

CivilTime utcNow()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    long long days = now.tv_sec / 86400;
    long long secondsOfDay = now.tv_sec % 86400;
    // Days since 1970-01-01 to year/month/day (proleptic Gregorian calendar).
    days += 719468;
    // Adding 719468 counts days in years that start in March, so the leap day falls at the end of
    // a year. era is a floor division into eras of 146097 days, which is why negative counts are
    // moved down first. Traced for tv_sec 0: days 719468, era 4, dayOfEra 135080, yearOfEra 369,
    // dayOfYear 306, mp 10, so day 1, month 10 - 9 = 1 and year 369 + 1600 + 1 = 1970.
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long dayOfEra = days - era * 146097;
    const long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const long long mp = (5 * dayOfYear + 2) / 153;
    CivilTime t{};
    t.day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
    t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    t.year = yearOfEra + era * 400 + (t.month <= 2 ? 1 : 0);
    // The day's seconds are split in turn: 3725 gives hour 1, minute 2 and second 5.
    t.hour = static_cast<int>(secondsOfDay / 3600);
    t.minute = static_cast<int>(secondsOfDay / 60 % 60);
    t.second = static_cast<int>(secondsOfDay % 60);
    return t;
}

// A path in fixed storage; appending past the end marks it unusable.
class PathText {
public:
    // Copies up to one byte short of the buffer, so the text stays terminated. The first character
    // that does not fit sets fits() false for good.
    PathText& append(const char* text)
    {
        for (; *text != '\0'; ++text) {
            if (m_length + 1 >= sizeof m_text) {
                m_fits = false;
                break;
            }
            m_text[m_length++] = *text;
        }
        m_text[m_length] = '\0';
        return *this;
    }
    // Collects digits lowest first, pads them with zeros up to width, then appends them highest
    // first. For example, 7 with width 2 gives "07", and 123 with width 1 gives "123".
    PathText& appendNumber(long long value, int width)
    {
        char digits[24];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value > 0 && n < 20);
        while (n < width)
            digits[n++] = '0';
        char text[2] = {0, 0};
        while (n > 0) {
            text[0] = digits[--n];
            append(text);
        }
        return *this;
    }
    const char* c_str() const { return m_text; }
    char* data() { return m_text; }
    bool fits() const { return m_fits; }

private:
    // kPathCapacity bytes, terminator included. Copying a PathText also copies its fits flag, so a
    // path built from an overflowed one is unusable too.
    char m_text[kPathCapacity] = {};
    std::size_t m_length = 0;
    bool m_fits = true;
};

// mkdir -p with system calls only.
bool makeFolders(char* path)
{
    // Starts after the first character, so the leading slash of an absolute path is never cut off
    // as an empty name. Each later slash is briefly replaced by a terminator to create that
    // prefix, then put back. EEXIST counts as success, so levels that already exist are passed
    // over.
    for (char* p = path + 1; *p != '\0'; ++p) {
        if (*p != '/')
            continue;
        *p = '\0';
        const bool ok = ::mkdir(path, 0755) == 0 || errno == EEXIST;
        *p = '/';
        if (!ok)
            return false;
    }
    return ::mkdir(path, 0755) == 0 || errno == EEXIST;
}

// Returns 0 or the errno of the failing call.
int copyFile(const char* from, const char* to)
{
    const int in = ::open(from, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return errno;
    const int out = ::open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        return error;
    }
    // Both descriptors are closed on every way out. A read interrupted by a signal is retried, and
    // a failed write reports the errno that writeAll left.
    int error = 0;
    char buffer[16 * 1024];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            break;
        }
        if (!writeAll(out, buffer, static_cast<std::size_t>(n))) {
            error = errno;
            break;
        }
    }
    ::close(in);
    ::close(out);
    return error;
}

// The raw system call skips the fork handlers that the library's fork() would run, and with them
// any lock those handlers take. Where no fork call exists, clone with SIGCHLD as the exit signal
// gives a child that waitpid reaps the same way.
pid_t forkWithoutHandlers()
{
#ifdef SYS_fork
    return static_cast<pid_t>(::syscall(SYS_fork));
#else
    return static_cast<pid_t>(::syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0));
#endif
}

// Symbolises in a child so that the crashed process itself never allocates. True when it finished.
bool writeSymbolisedInChild(int fd, void* const* frames, int count)
{
    const pid_t child = forkWithoutHandlers();
    if (child == 0) {
        restoreDefaultActions(); // a fault in the child must not wait for the parent's crash
        // The child writes straight to the report's descriptor, which it shares with the parent,
        // then leaves with _exit, so no destructors or atexit code run.
        writeSymbolisedFrames(fd, frames, count);
        ::_exit(0);
    }
    if (child < 0)
        return false;

    timespec deadline{};
    ::clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += kSymboliseSeconds;
    // Polls every 5 ms instead of blocking in waitpid, so the parent can give up at the deadline.
    // An interrupted waitpid is simply tried again.
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        // Only a normal exit with status 0 counts as finished; a child that died of a signal sends
        // the caller to the raw frames.
        if (done == child)
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (done < 0 && errno != EINTR)
            return false;
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        // Past the deadline the child is killed and reaped, and the caller prints the raw frames
        // after whatever the child had already written.
        if (now.tv_sec > deadline.tv_sec || (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec)) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return false;
        }
        const timespec pause{0, 5 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
    }
}

// Captures the frames, drops those above the faulting instruction, and writes the symbolised trace
// (or, failing that, the raw one) to the same descriptor as the header.
void writeStackTrace(FdWriter& out, int fd, const void* context)
{
    int count = ::backtrace(g_frames, kMaxFrames);
    // Drop the handler's own frames: the trace starts at the faulting instruction.
    const std::uintptr_t pc = programCounter(context);
    int first = 0;
    // The first frame equal to the saved program counter becomes the start. With no match, first
    // stays 0 and the whole capture is written.
    for (int i = 0; i < count; ++i) {
        if (reinterpret_cast<std::uintptr_t>(g_frames[i]) == pc) {
            first = i;
            break;
        }
    }
    count -= first;

    out.text("Stack trace:\n");
    // Flushes the writer's buffered text before the child writes to fd directly, so the heading
    // comes before the frames in the file.
    out.flush();
    if (!writeSymbolisedInChild(fd, g_frames + first, count)) {
        out.text("(symbols could not be read; raw frames follow, see maps.txt)\n");
        out.flush();
        ::backtrace_symbols_fd(g_frames + first, count, fd);
    }
    // count + first is the number backtrace returned. Reaching kMaxFrames means the buffer was
    // full and the stack may go deeper.
    if (count + first == kMaxFrames)
        out.text("(deeper frames not shown)\n");
}

// Reads only fixed buffers and atomics in the reporter state; the version is printed only when it
// is not empty.
void writeHeader(FdWriter& out, int signal, const siginfo_t* info, const CivilTime& time, const char* exceptionText)
{
    const ReporterState& state = reporterState();
    out.text("Crash report\n");
    out.text("Application: ").text(state.applicationName);
    if (state.applicationVersion[0] != '\0')
        out.text(" ").text(state.applicationVersion);
    out.text("\nInstallation flags: ").hex(state.flags, 1).text("\n");

    out.text("Time: ").decimal(time.year, 4).text("-").decimal(time.month, 2).text("-").decimal(time.day, 2);
    out.text(" ").decimal(time.hour, 2).text(":").decimal(time.minute, 2).text(":").decimal(time.second, 2);
    out.text(" UTC\n");
    out.text("Process: ").decimal(::getpid()).text("\n");

    // PR_GET_NAME writes at most 16 bytes including the terminator, so the 17th byte stays zero.
    char threadName[17] = {};
    ::prctl(PR_GET_NAME, threadName, 0, 0, 0);
    out.text("Thread: ").text(threadName).text(" (").decimal(currentThreadId()).text(")\n");

    out.text("Signal: ").text(signalName(signal)).text(" (").decimal(signal).text("), ");
    out.text(codeName(signal, info->si_code));
    // Only causes the kernel gives (si_code > 0) carry a fault address worth printing.
    if (info->si_code > 0)
        out.text(", fault address ").hex(reinterpret_cast<std::uintptr_t>(info->si_addr));
    out.text("\n");
    if (exceptionText)
        out.text("Exception: ").text(exceptionText).text("\n");

    // The acquire load pairs with the release store in crSetReportOption, so every entry below the
    // count is fully written.
    const int options = state.optionCount.load(std::memory_order_acquire);
    for (int i = 0; i < options; ++i) {
        out.text("Report option ").decimal(state.options[i].option).text(": ");
        out.decimal(state.options[i].value.load(std::memory_order_relaxed)).text("\n");
    }
}

void writeAttachments(FdWriter& out, const PathText& folder)
{
    const ReporterState& state = reporterState();
    // Acquire pairs with crAttachFile's release, so each counted entry is complete. Each target
    // path starts as a copy of the folder path.
    const int count = state.attachmentCount.load(std::memory_order_acquire);
    out.text("Attached files:\n");
    for (int i = 0; i < count; ++i) {
        const Attachment& file = state.attachments[i];
        PathText target = folder;
        target.append("/").append(file.destination);
        out.text("  ").text(file.destination).text(" (").text(file.description).text(", flags ");
        out.decimal(file.flags).text(") from ").text(file.path);
        // A target that overflowed is reported as ENAMETOOLONG without opening anything. After a
        // failed copy the next file is still tried.
        const int error = target.fits() ? copyFile(file.path, target.c_str()) : ENAMETOOLONG;
        if (error != 0)
            out.text(": not copied, error ").decimal(error);
        out.text("\n");
    }
    if (count == 0)
        out.text("  none\n");
}

} // namespace

void writeCrashReport(int signal, const siginfo_t* info, const void* context, const char* exceptionText)
{
    const ReporterState& state = reporterState();
    // One clock reading both names the folder and fills the header's time, so the two agree.
    const CivilTime time = utcNow();

    PathText folder;
    folder.append(state.reportRoot).append("/");
    folder.appendNumber(time.year, 4).appendNumber(time.month, 2).appendNumber(time.day, 2).append("-");
    folder.appendNumber(time.hour, 2).appendNumber(time.minute, 2).appendNumber(time.second, 2).append("-");
    folder.appendNumber(::getpid(), 1);

    int fd = -1;
    // makeFolders edits the buffer through data() but puts back every slash it cuts.
    if (folder.fits() && makeFolders(folder.data())) {
        PathText report = folder;
        report.append("/report.txt");
        if (report.fits())
            fd = ::open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    }
    const bool toFolder = fd >= 0;
    if (!toFolder)
        fd = STDERR_FILENO; // no folder: the operator still sees the report

    {
        // The writer lives only inside this block, so it is done with fd before the descriptor is
        // closed.
        FdWriter out(fd);
        writeHeader(out, signal, info, time, exceptionText);
        writeStackTrace(out, fd, context);
        // Attachments and the memory map need the folder; on standard error only the header and
        // trace appear.
        if (toFolder) {
            writeAttachments(out, folder);
            PathText maps = folder;
            maps.append("/maps.txt");
            if (maps.fits() && copyFile("/proc/self/maps", maps.c_str()) == 0)
                out.text("Memory map: maps.txt\n");
        }
    }
    if (toFolder) {
        ::close(fd);
        // When the report went to a file, standard error still gets one line naming the folder.
        FdWriter note(STDERR_FILENO);
        note.text(state.applicationName).text(" crashed (").text(signalName(signal));
        note.text("); report written to ").text(folder.c_str()).text("\n");
    }
}

pid_t currentThreadId()
{
    // The kernel's thread id, the kind tgkill expects, read with the raw system call.
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

const char* signalName(int signal)
{
    // Names only the five signals the handler takes; any other signal gives "signal".
    switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
    }
}

} // namespace crashrpt::detail
