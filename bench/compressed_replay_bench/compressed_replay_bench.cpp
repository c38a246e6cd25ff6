// compressed_replay_bench: one log replayed plain and compressed (gzip, xz, zstd, by the tools
// themselves), side by side in one run. For each: the time to index the whole log (a replay's open
// reads it once), and the time of a seek (placing a stream at the index point before a random time
// and reading the frame there). A plain log is read there with pread; a compressed one from its
// start, so its seek grows with the position.
//
//   build/bin/compressed_replay_bench [FRAMES]      (default 300,000 frames: 2.6 s at 1 Mbit/s ... )

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "canl2/replay_index.h"
#include "canl2/replay_log.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

struct Result {
    double indexS = 0;
    double seekP50 = 0;
    double seekP99 = 0;
    long long bytes = 0;
};

Result measure(const std::string& path, std::int64_t duration)
{
    Result result;
    std::string error;
    const auto file = canl2::openReplayFile(path, error);
    if (!file) {
        std::fprintf(stderr, "compressed_replay_bench: %s\n", error.c_str());
        std::exit(1);
    }
    result.bytes = static_cast<long long>(file->size);
    const auto start = Clock::now();
    canl2::ReplayIndex index(file);
    index.waitUntilComplete();
    result.indexS = msSince(start) / 1000;
    std::mt19937_64 random(42);
    std::vector<double> seeks;
    for (int i = 0; i < 40; ++i) {
        const std::int64_t at = static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(duration));
        const auto seekStart = Clock::now();
        canl2::ReplayStream stream(file, index.pointBeforeTime(at));
        canl2::ReplayFrame frame;
        while (stream.next(frame) == canl2::ReplayStream::Next::Frame && frame.time < at) {
        }
        seeks.push_back(msSince(seekStart));
    }
    result.seekP50 = percentile(seeks, 0.5);
    result.seekP99 = percentile(seeks, 0.99);
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    const long frames = argc > 1 ? std::atol(argv[1]) : 300000;
    char folder[] = "/tmp/compressed-replay-bench-XXXXXX";
    if (!::mkdtemp(folder))
        return 1;
    const std::string plain = std::string(folder) + "/plain.log";
    {
        std::FILE* out = std::fopen(plain.c_str(), "w");
        for (long i = 0; i < frames; ++i) // a 16 sensor-block bus at about 8,000 frames a second
            std::fprintf(out, "(%ld.%06ld) can0 %03lX#%02lX8A2488943CB4%02lX\n", 1700000000 + i / 8000, (i % 8000) * 125,
                         0x310 + i % 16, i & 0xFF, i % 7);
        std::fclose(out);
    }
    const std::int64_t duration = (frames - 1) * 125;
    const Result base = measure(plain, duration);
    std::printf("frames: %ld\nplain_mib: %.1f\nplain_index_s: %.3f\nplain_seek_ms_p50: %.2f\nplain_seek_ms_p99: %.2f\n",
                frames, base.bytes / 1048576.0, base.indexS, base.seekP50, base.seekP99);
    for (const char* tool : {"gzip", "xz", "zstd"}) {
        const std::string packed = plain + "." + tool;
        const std::string command = std::string(tool) + " -c < " + plain + " > " + packed;
        if (std::system(command.c_str()) != 0) {
            std::printf("%s: not measured (the tool is missing)\n", tool);
            continue;
        }
        const Result r = measure(packed, duration);
        std::printf("%s_mib: %.1f\n%s_index_s: %.3f\n%s_index_ratio_to_plain: %.1f\n%s_seek_ms_p50: %.2f\n"
                    "%s_seek_ms_p99: %.2f\n%s_seek_ratio_to_plain: %.0f\n",
                    tool, r.bytes / 1048576.0, tool, r.indexS, tool, r.indexS / base.indexS, tool, r.seekP50, tool,
                    r.seekP99, tool, r.seekP50 / base.seekP50);
        std::remove(packed.c_str());
    }
    std::remove(plain.c_str());
    ::rmdir(folder);
    return 0;
}
