// The candump writer on a disk that fills up: the file ends on a whole line, and the failure is
// told.

#include "canlog/candump_writer.h"

#include <csignal>
#include <string>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "child_process.h"
#include "temp_dir.h"

namespace {

// In a child process whose files may not grow beyond `limit` bytes (as a full disk): writes lines
// through the writer until it fails. The child's status: 0 when the writer said it failed.
int writeUntilFull(const std::string& path, rlim_t limit, bool attached)
{
    const pid_t child = ::fork();
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN); // the write fails with EFBIG instead
        const rlimit fileSize{limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &fileSize);
        canlog::CandumpWriter writer;
        std::string error;
        std::FILE* stream = nullptr;
        if (attached) {
            stream = std::fopen(path.c_str(), "w");
            writer.attach(stream);
        } else if (!writer.open(path, error)) {
            ::_exit(2);
        }
        canlog::LogFrame frame{0x314, false, false, 8, {0x28, 0x8A, 0x24, 0x88, 0x94, 0x3C, 0xB4, 0x00}};
        bool failed = false;
        for (int i = 0; i < 100'000 && !failed; ++i)
            failed = !writer.write(1'700'000'000'000'000 + i, "can0", frame);
        failed = !writer.close(error) || failed;
        if (stream)
            std::fclose(stream);
        ::_exit(failed && !error.empty() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(CandumpWriter, AFullDiskEndsTheFileOnAWholeLine)
{
    TempDir folder;
    for (const bool attached : {false, true}) {
        const std::string path = folder.file(attached ? "attached.log" : "own.log");
        ASSERT_EQ(writeUntilFull(path, 10'000, attached), 0) << "the writer told the failure";
        const std::string text = readWholeFile(path);
        ASSERT_FALSE(text.empty());
        EXPECT_LE(text.size(), 10'000u);
        EXPECT_EQ(text.back(), '\n') << (attached ? "attached" : "own") << " file ends mid-line";
        EXPECT_EQ(text.size() % std::string("(1700000000.000000) can0 314#288A2488943CB400\n").size(), 0u);
    }
}

} // namespace
