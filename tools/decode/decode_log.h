#pragma once
// Decodes a `candump -l` log into CSV rows, one per radar record, with the Test Tool's decoder and
// its per-sensor cycle assembly.

#include <cstdio>

#include "platform/program_conventions.h"

// Exit statuses of kelvanore-decode.
constexpr int kDecodeAllRead = platform::kExitAllDone;
constexpr int kDecodeUnreadable = platform::kExitNothingDone;   // the file could not be opened or read
constexpr int kDecodeNothingDecoded = platform::kExitNothingDone; // not one radar record in it
constexpr int kDecodeSomeMalformed = platform::kExitDoneWithProblems; // malformed lines were reported on `err` and skipped

// Writes the CSV header and a row for every radar record of `in` to `out`; reports each malformed
// line on `err` as "<name>:<line>: ..." and goes on. Frames of a sensor's block shorter than an
// object message get no row; how many there were is said on `err` once, and is no failure. A log
// without a single row is kDecodeNothingDecoded, however many lines it had. Returns one of the
// statuses above.
int decodeLog(std::FILE* in, const char* name, std::FILE* out, std::FILE* err);
