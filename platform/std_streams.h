#pragma once
// Standard input, output and error as a program can rely on them.
//
// A program started with one of them closed (`>&-`, a careless service file) would otherwise get
// the first file it opens on that number, and its console text would be written into that file:
// a bus file, a lock file, a log. Every program's main calls ensureStandardStreams() before it
// opens anything; code that keeps descriptors of its own for long (the CAN layer) moves them
// above 2 as well, so that it stays safe in a program that forgot.

namespace platform {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is not open. False (with errno) only
// when that fails; the caller can then do little more than end.
bool ensureStandardStreams();

// For a program whose job is its output (a decoder, a dump): true, said on standard error as
// "<program>: cannot write the output: standard output is closed", when ensureStandardStreams()
// found standard output closed; the program then ends with status 1 instead of writing everything
// into the /dev/null put in its place.
bool outputClosedAtStart(const char* program);

// Returns `fd` when it is above 2 or negative; otherwise a close-on-exec duplicate above 2, with
// `fd` closed (-1 with errno when no duplicate can be made).
int aboveStandardStreams(int fd);

// Flushes standard output (stdio and iostreams) and tells whether everything written there
// arrived. When not, it says so on standard error as "<program>: cannot write the output: why".
// Programs call it at their end and then exit with a non-zero status on false.
bool standardOutputWritten(const char* program);

} // namespace platform
