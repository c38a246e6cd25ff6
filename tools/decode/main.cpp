// kelvanore-decode FILE: decodes a recorded log of radar sensors (candump -l or ASC; "-" is standard
// input) into CSV on standard output.

#include <cstdio>
#include <string>

#include "canlog/log_reader.h"
#include "platform/std_streams.h"
#include "tools/decode/decode_log.h"

int main(int argc, char** argv)
{
    if (!platform::ensureStandardStreams())
        return kDecodeUnreadable;
    if (argc != 2) {
        std::fprintf(stderr, "usage: kelvanore-decode FILE\n"
                             "Decodes a candump -l log of radar sensors into CSV on standard output.\n");
        return kDecodeUnreadable;
    }
    canlog::LogSource log;
    std::string error;
    if (!log.open(argv[1], error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return kDecodeUnreadable;
    }
    const int status = decodeLog(log.file(), log.name().c_str(), stdout, stderr, log.size());
    // Rows that never reached their destination must not pass for success.
    if (!platform::standardOutputWritten("kelvanore-decode"))
        return kDecodeUnreadable;
    return status;
}
