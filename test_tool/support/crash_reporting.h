#pragma once
// The Test Tool's use of the crash reporter: installed with the log at start-up, told to attach the
// log to its reports and to close the log first when a crash is reported.

// Opens the log, then installs the crash reporter. Returns 0, or 1 when the reporter could not be
// installed: its own error text is then shown in a message box captioned "crInstall error", and the
// program goes on with its log but without crash reporting.
int Install();

// Called by the reporter first on a crash: closes the log. The crash information is not read.
// Returns 1 so that the report is written.
int CrashCallback(const void* crashInfo);

// First and last calls of each worker thread. A failed registration is logged and the thread goes on.
void RegisterThread();
void UnregisterThread();

// After the log has been closed at the end of the run.
void Uninstall();
