// kelvanore-decode on a long log against the programs that set the pace, side by side in one run:
// can-utils' log2asc (a C program that also parses every line and writes text) and wc -l (reading
// the file and nothing else). A candump -l log of `frames` radar frames at the bus limit is made in
// a temporary folder (removed after); each program runs `rounds` times in turn, output to
// /dev/null, and its best wall time counts. With --before PATH another kelvanore-decode (a build
// from before) runs in the same turns, and its output is compared with ours byte for byte.
//
//   decode_file_bench [frames] [rounds] [--before PATH]     (defaults 4500000 and 3)

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bus_limit_log.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Folder {
    std::string path;
    Folder()
    {
        char pattern[] = "/tmp/decode-file-bench-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~Folder() { std::filesystem::remove_all(path); }
};

struct Run {
    bool ok = false;
    double seconds = 0;
    double cpuSeconds = 0;
    double peakMiB = 0;
};

// Runs `argv` with standard output to `out`; its wall time, CPU time and peak resident memory.
Run run(const std::vector<std::string>& argv, const std::string& out)
{
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> args;
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const auto start = Clock::now();
    pid_t pid = -1;
    Run result;
    if (::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
        ::posix_spawn_file_actions_destroy(&actions);
        return result;
    }
    ::posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    result.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
                        + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    result.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return result;
}

std::string besideThisProgram(const char* name)
{
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / name).string();
}

bool sameFiles(const std::string& a, const std::string& b)
{
    std::ifstream first(a, std::ios::binary), second(b, std::ios::binary);
    return std::equal(std::istreambuf_iterator<char>(first), std::istreambuf_iterator<char>(),
                      std::istreambuf_iterator<char>(second), std::istreambuf_iterator<char>());
}

} // namespace

int main(int argc, char** argv)
{
    std::uint64_t frames = 4'500'000;
    int rounds = 3;
    std::string before;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--before") == 0 && i + 1 < argc)
            before = argv[++i];
        else
            positional.emplace_back(argv[i]);
    }
    if (!positional.empty())
        frames = std::strtoull(positional[0].c_str(), nullptr, 0);
    if (positional.size() > 1)
        rounds = std::atoi(positional[1].c_str());
    if (frames == 0 || rounds < 1) {
        std::fprintf(stderr, "usage: decode_file_bench [frames] [rounds] [--before PATH]\n");
        return 2;
    }
    const Folder folder;
    const std::string log = folder.path + "/bench.log";
    if (!writeBusLimitLog(log, frames)) {
        std::fprintf(stderr, "decode_file_bench: %s: %s\n", log.c_str(), std::strerror(errno));
        return 1;
    }
    const std::string ours = besideThisProgram("kelvanore-decode");
    struct Contender {
        const char* name;
        std::vector<std::string> argv;
        std::string out;
        Run best;
    };
    std::vector<Contender> contenders{
        {"ours", {ours, log}, folder.path + "/ours.csv", {}},
        {"log2asc", {"log2asc", "-I", log, "-O", "/dev/null", "can0"}, "/dev/null", {}},
        {"wc", {"wc", "-l", log}, "/dev/null", {}},
    };
    if (!before.empty())
        contenders.push_back({"before", {before, log}, folder.path + "/before.csv", {}});
    for (int round = 0; round < rounds; ++round) {
        for (auto& contender : contenders) {
            const Run result = run(contender.argv, contender.out);
            if (!result.ok) {
                std::fprintf(stderr, "decode_file_bench: %s failed (is can-utils installed?)\n", contender.argv[0].c_str());
                return 1;
            }
            if (contender.best.seconds == 0 || result.seconds < contender.best.seconds)
                contender.best = result;
        }
    }
    std::printf("log: %llu frames, %.0f MB\n", static_cast<unsigned long long>(frames),
                static_cast<double>(std::filesystem::file_size(log)) / 1e6);
    for (const auto& contender : contenders)
        std::printf("%s_s: %.3f (cpu %.3f s, peak resident %.1f MiB)\n", contender.name, contender.best.seconds,
                    contender.best.cpuSeconds, contender.best.peakMiB);
    const double oursS = contenders[0].best.seconds;
    std::printf("lines_per_s: %.0f\n", static_cast<double>(frames) / oursS);
    std::printf("ratio_to_log2asc: %.2f\n", contenders[1].best.seconds / oursS);
    std::printf("ratio_to_wc: %.3f\n", contenders[2].best.seconds / oursS);
    std::printf("resident_mib: %.1f\n", contenders[0].best.peakMiB);
    if (!before.empty()) {
        std::printf("ratio_to_before: %.2f\n", contenders[3].best.seconds / oursS);
        std::printf("output_identical_to_before: %s\n", sameFiles(contenders[0].out, contenders[3].out) ? "yes" : "no");
    }
    return 0;
}
