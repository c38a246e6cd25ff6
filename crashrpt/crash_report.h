#pragma once
// The report folder of a crash: report.txt with the signal, the thread and the symbolised stack trace,
// maps.txt, and copies of the attached files. Written from the signal handler, with system calls only
// up to the symbolising child.

#include <csignal>
#include <sys/types.h>

namespace crashrpt::detail {

// Writes the report of a crash on the calling thread. exceptionText (may be null) describes an
// uncaught exception. Without a report folder the report goes to standard error.
void writeCrashReport(int signal, const siginfo_t* info, const void* context, const char* exceptionText);

const char* signalName(int signal);
pid_t currentThreadId();

} // namespace crashrpt::detail
