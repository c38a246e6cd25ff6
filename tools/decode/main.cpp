// kelvanore-decode FILE: decodes a recorded `candump -l` log of radar sensors into CSV on standard output.

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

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
    const char* name = argv[1];
    std::FILE* in = std::fopen(name, "r");
    if (!in) {
        std::fprintf(stderr, "%s: cannot open: %s\n", name, std::strerror(errno));
        return kDecodeUnreadable;
    }
    struct stat info {};
    if (::fstat(::fileno(in), &info) == 0 && S_ISDIR(info.st_mode)) {
        std::fprintf(stderr, "%s: cannot read: %s\n", name, std::strerror(EISDIR));
        std::fclose(in);
        return kDecodeUnreadable;
    }
    const int status = decodeLog(in, name, stdout, stderr);
    std::fclose(in);
    // Rows that never reached their destination must not pass for success.
    if (!platform::standardOutputWritten("kelvanore-decode"))
        return kDecodeUnreadable;
    return status;
}
