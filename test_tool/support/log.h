#pragma once
// The Test Tool's log: ".//log//log.txt" below the working directory, replaced at each start,
// one flushed line per call, one process-wide lock so that lines of several threads never mix.

#include <mutex>
#include <string>

// The process-wide log lock; created on first use, never destroyed.
std::mutex& GetLogLock();

// "[" + local time ("%c") + "] " + message + end of line, flushed at once.
// Dropped silently while the log is not open.
void WriteLog(std::string message);

// Opens (truncates) the log file; a missing folder leaves the log closed. Returns whether it opened.
bool OpenLog(const std::string& path = ".//log//log.txt");

// Flushes and closes the log; later lines are dropped.
void CloseLog();

// Closes the log from the crash handler. The crashing thread may hold the log lock itself (a crash
// while writing a line), so the lock is only tried for about a second; every line is flushed already,
// so a log left open then loses nothing.
void CloseLogAfterCrash();
