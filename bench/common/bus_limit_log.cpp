/*
 * Generates a long synthetic candump -l text log and reads this process's memory use from
 * /proc/self/status. Each frame becomes one line with a time stamp spaced at the bus-limit rate,
 * an ID that cycles through nine sensors and eight object slots, and eight pseudo-random data
 * bytes. Lines are collected in a block of about 1 MiB and written in large chunks.
 */
#include "bus_limit_log.h"

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

bool writeBusLimitLog(const std::string& path, std::uint64_t frames)
{
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(path.c_str(), "w"), &std::fclose);
    if (!out)
        return false;
    static const char kHex[] = "0123456789ABCDEF";
    // Seed of a 64-bit linear congruential step taken once per frame, so the data changes from
    // frame to frame and the same frame count always gives the same file.
    std::uint64_t state = 0x9E3779B97F4A7C15u;
    std::string block;
    block.reserve(1 << 20);
    constexpr std::uint64_t kStart = 1'700'000'000'000'000u;
    for (std::uint64_t i = 0; i < frames; ++i) {
        // Derived from the index rather than accumulated, so rounding never builds up: i = 9009
        // lands exactly 1,000,000 µs after kStart.
        const std::uint64_t micros = kStart + static_cast<std::uint64_t>(static_cast<double>(i) * 1e6 / kBusLimitFramesPerSecond);
        // Sensor 1 to 9, changing every eight frames; e.g. i = 8 gives sensor 2 and ID 0x320, and
        // i = 79 gives sensor 1 and ID 0x317.
        const unsigned sensor = 1 + static_cast<unsigned>(i / 8 % 9);
        const unsigned id = 0x300 + 16 * sensor + static_cast<unsigned>(i % 8);
        char line[64];
        int used = std::snprintf(line, sizeof line, "(%llu.%06llu) can0 %03X#", static_cast<unsigned long long>(micros / 1'000'000),
                                 static_cast<unsigned long long>(micros % 1'000'000), id);
        state = state * 6364136223846793005u + 1442695040888963407u;
        for (int b = 0; b < 8; ++b) {
            const auto byte = static_cast<unsigned>(state >> (8 * b)) & 0xFF;
            line[used++] = kHex[byte >> 4];
            line[used++] = kHex[byte & 0xF];
        }
        line[used++] = '\n';
        block.append(line, static_cast<std::size_t>(used));
        // Writes out once the block is within 64 bytes of the reserved 1 MiB, then reuses the
        // buffer.
        if (block.size() > (1 << 20) - 64) {
            if (std::fwrite(block.data(), 1, block.size(), out.get()) != block.size())
                return false;
            block.clear();
        }
    }
    // The last partial block is written here, and a failed fflush also gives false.
    return std::fwrite(block.data(), 1, block.size(), out.get()) == block.size() && std::fflush(out.get()) == 0;
}

namespace {

// Reads word by word and skips the rest of each line whose key does not match; converts the kB
// value to MiB, and gives 0 when the key is absent or the file cannot be read.
double statusMiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string key;
    double kib = 0;
    while (status >> key) {
        if (key == field) {
            status >> kib;
            return kib / 1024.0;
        }
        status.ignore(4096, '\n');
    }
    return 0;
}

} // namespace

double residentMiB() { return statusMiB("VmRSS:"); }
double peakResidentMiB() { return statusMiB("VmHWM:"); }
