#pragma once
// Decodes a `candump -l` log into CSV rows, one per radar record, with the Test Tool's decoder and
// its per-sensor cycle assembly.

#include <cstdio>

// Exit statuses of kelvanore-decode.
constexpr int kDecodeAllRead = 0;
constexpr int kDecodeUnreadable = 1;   // the file could not be opened or read
constexpr int kDecodeSomeMalformed = 2; // malformed lines were reported on `err` and skipped

// Writes the CSV header and a row for every radar record of `in` to `out`; reports each malformed
// line on `err` as "<name>:<line>: ..." and goes on. Frames of a sensor's block shorter than an
// object message get no row; how many there were is said on `err` once, and is no failure. Returns one of the statuses above.
int decodeLog(std::FILE* in, const char* name, std::FILE* out, std::FILE* err);
