#pragma once
// The Test Tool's crash reporter.
//
// Once installed it catches the fatal signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) and uncaught
// C++ exceptions of the whole process. Each registered thread gets an alternate signal stack of its own,
// so that a stack overflow on it is reported too. On a crash it
//   1. calls the crash callback (the Test Tool closes its log there),
//   2. writes a report folder: report.txt (application, signal, thread name, symbolised stack trace),
//      maps.txt (the memory map, to symbolise the raw addresses offline) and a copy of every attached file,
//   3. ends the process with the signal's default action.
//
// Report folders are made below $KELVANORE_CRASH_DIR when that is set at install time, otherwise below
// "crash-reports" in the working directory of the install; each is named <UTC time>-<pid>,
// e.g. crash-reports/20240117-134502-4711/. The root folder is created at the crash when missing.
//
// Results are integer codes: 0 for success, non-zero for failure with a text from crLastErrorText.
// Texts are UTF-8.

#include <cstdint>

// Installation record. Fill with zeros, set size to sizeof(CrInstallInfo) and the fields you use.
struct CrInstallInfo {
    std::uint16_t size;
    const char* applicationName;    // required
    const char* applicationVersion; // may be null
    std::uint32_t flags;            // kept as given; written to the report
};

// What the reporter passes to the crash callback. Valid only during the call.
struct CrCrashInfo {
    int signal;                // SIGSEGV, SIGBUS, SIGFPE, SIGILL or SIGABRT
    int code;                  // si_code of the signal
    const void* faultAddress;  // si_addr for memory and arithmetic faults
    const char* exceptionText; // the uncaught exception's type and text, or null
    void* userData;            // as given to crSetCrashCallback
};

// Runs first on a crash, on the crashing thread, inside the signal handler.
// Return non-zero to have the report written, zero to end the process without one.
using CrCrashCallback = int (*)(const CrCrashInfo* info);

// Installs the handlers for the whole process and registers the calling thread.
// Fails when already installed, on a malformed record, or when the system refuses a handler.
int crInstall(const CrInstallInfo* info);

// Copies the last failure's text (terminated, cut to fit) into buffer. Returns the length copied,
// or -1 when buffer is null or size is not positive.
int crLastErrorText(char* buffer, int size);

// Sets the callback called first on a crash (null for none); userData reaches it in CrCrashInfo.
int crSetCrashCallback(CrCrashCallback callback, void* userData);

// Adds a file copied into each report. The path is resolved now, against the current directory;
// the file itself is read only at the crash. destinationName (null: the path's last part) names the
// copy in the report folder; description and flags are listed in report.txt.
int crAttachFile(const char* path, const char* destinationName, const char* description, unsigned flags);

// Stores a further report option (an identifier and a value), listed in report.txt.
int crSetReportOption(int option, int value);

// Gives the calling thread its alternate signal stack. Fails when not installed or already registered.
// flags must be 0.
int crRegisterThread(unsigned flags);

// Takes the calling thread's alternate signal stack back. A registered thread that ends without this
// call gives its stack back at its end.
int crUnregisterThread();

// Restores the handlers in place before crInstall, unregisters the calling thread and forgets the
// callback, the attachments and the options. Fails when not installed.
int crUninstall();
