#pragma once
// Decodes a recorded CAN log (candump -l or ASC, see canlog/log_reader.h) into CSV rows, one per
// radar record, with the Test Tool's decoder and its per-sensor cycle assembly.

#include <cstdint>
#include <cstdio>

#include "canlog/byte_source.h"
#include "platform/program_conventions.h"

// Exit statuses of kelvanore-decode.
constexpr int kDecodeAllRead = platform::kExitAllDone;
constexpr int kDecodeUnreadable = platform::kExitNothingDone;   // the file could not be opened or read
constexpr int kDecodeNothingDecoded = platform::kExitNothingDone; // not one radar record in it
constexpr int kDecodeNotALog = platform::kExitNothingDone;      // no text log (BLF, pcap, binary …): said in one line
constexpr int kDecodeSomeMalformed = platform::kExitDoneWithProblems; // malformed lines were reported on `err` and skipped

// Writes the CSV header (unless `in` is no log at all) and a row for every radar record of `in` to
// `out`; reports each malformed line on `err` as "<name>:<line>: ..." and goes on. Frames of a
// sensor's block shorter than an object message get no row; how many there were is said on `err`
// once, and is no failure. A log without a single row is kDecodeNothingDecoded, however many lines
// it had. When `err` is a terminal, the reading's progress is shown there (`totalBytes`: the file's
// size, or -1 when unknown). Returns one of the statuses above.
int decodeLog(canlog::ByteSource& in, const char* name, std::FILE* out, std::FILE* err, std::int64_t totalBytes = -1);
