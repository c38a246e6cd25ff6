// Our decoder against a peer on the same frames, in one run: DecodeRecord with the cycle assembly
// of ProcessPkt against canmatrix (what CAN users decode with) reading our radar DBC. Both sides
// decode every frame to physical values and hand each sensor's completed cycle on; the run fails
// if they disagree about the values, so the ratio compares like with like.
//
// usage: peer_decode_bench [MIN_SECONDS]   (default 2 s per side)

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "radar/decoder.h"

namespace {

constexpr int kObjectsPerSensor = 8;
constexpr int kCycles = 64; // cycles of every sensor in the stream: 4608 frames, 144 whole batches

// The tables read every frame they are sent, as the real displays do.
class ReadingDisplays : public DisplayInterface {
public:
    double checksum = 0;

    bool isRunning() override { return true; }
    bool isRadarViewPaused() override { return false; }
    bool isProcessingObjectRegistered() override { return true; }
    bool isSummaryTableOpen() override { return true; }
    bool isDetectionTableOpen() override { return true; }
    bool sendTargetUpdateToMainFrameChildren(int /*sensor*/) override { return true; }
    bool sendTargetUpdateToSummaryTable(std::uint32_t, const SensorFrame* frame) override { return read(*frame); }
    bool sendTargetUpdateToDetectionTable(std::uint32_t, const SensorFrame* frame) override { return read(*frame); }
    void rebuildSummaryTableAndRepaint() override {}
    void rebuildDetectionTableColumns() override {}

private:
    bool read(const SensorFrame& frame)
    {
        for (const TargetRecord& t : frame.targets)
            checksum += t.x + t.y;
        return true;
    }
};

// Nine sensors in turn, a cycle of eight objects each, with seeded payloads over the whole range
// of every field; byte 7 is 0, the scaled decoding the sensors use.
std::vector<CanRecord> makeStream()
{
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<CanRecord> stream;
    std::uint32_t stamp = 0;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        for (std::uint32_t sensor = 1; sensor <= kSensorCount; ++sensor) {
            for (std::uint32_t object = 0; object < kObjectsPerSensor; ++object) {
                CanRecord record{};
                record.id = 0x300u + 16u * sensor + object;
                record.dataLength = 8;
                for (int i = 0; i < 6; ++i)
                    record.data[i] = static_cast<std::uint8_t>(byte(random));
                record.data[6] = static_cast<std::uint8_t>(object << 5 | (byte(random) & 0x1F));
                record.data[7] = 0;
                record.timeStamp = stamp += 111;
                stream.push_back(record);
            }
        }
    }
    return stream;
}

// The sum of every decoded field of every frame, as the peer computes it too.
double checksumOf(const std::vector<CanRecord>& stream)
{
    double sum = 0;
    for (const CanRecord& record : stream) {
        const TargetRecord t = DecodeRecord(record);
        sum += t.detectionFlag + t.radius + t.angle + t.x + t.y + t.relativeSpeed + t.signalLevel
               + t.triggerEvent + t.spareFlag + t.appearanceStatus + t.objectIndex;
    }
    return sum;
}

bool writeCandumpLog(const std::vector<CanRecord>& stream, const std::string& path)
{
    std::FILE* log = std::fopen(path.c_str(), "w");
    if (!log)
        return false;
    for (const CanRecord& r : stream) {
        std::fprintf(log, "(%u.%06u) vcan0 %03X#", 1700000000u + r.timeStamp / 1000000u, r.timeStamp % 1000000u, r.id);
        for (std::uint8_t b : r.data)
            std::fprintf(log, "%02X", b);
        std::fputc('\n', log);
    }
    return std::fclose(log) == 0;
}

double measureOurs(const std::vector<CanRecord>& stream, double minSeconds)
{
    ReadingDisplays displays;
    selectSensor(1);
    EmptyAllFrames();
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    std::uint64_t frames = 0;
    double seconds = 0;
    do {
        for (std::size_t first = 0; first < stream.size(); first += kBatchRecords)
            ProcessPkt(&stream[first], kBatchBytes, displays);
        frames += stream.size();
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
    } while (seconds < minSeconds);
    std::fprintf(stderr, "ours: %llu frames in %.2f s (tables' checksum %.1f)\n",
                 static_cast<unsigned long long>(frames), seconds, displays.checksum);
    return static_cast<double>(frames) / seconds;
}

std::string quoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

struct PeerResult {
    bool ok = false;
    double framesPerS = 0;
    double checksum = 0;
};

PeerResult runPeer(const std::string& logPath, double minSeconds)
{
    const std::string command = quoted(KELVANORE_PYTHON) + " " + quoted(PEER_SCRIPT) + " " + quoted(RADAR_DBC) + " "
                                + quoted(logPath) + " " + std::to_string(minSeconds);
    PeerResult result;
    std::FILE* peer = ::popen(command.c_str(), "r");
    if (!peer) {
        std::perror("peer_decode_bench: cannot start the peer");
        return result;
    }
    char line[256];
    int found = 0;
    while (std::fgets(line, sizeof line, peer)) {
        found += std::sscanf(line, "peer_frames_per_s: %lf", &result.framesPerS);
        found += std::sscanf(line, "peer_checksum: %lf", &result.checksum);
    }
    const int status = ::pclose(peer);
    result.ok = status == 0 && found == 2;
    if (!result.ok)
        std::fprintf(stderr, "peer_decode_bench: the peer failed (status %d): %s\n", status, command.c_str());
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    const double minSeconds = argc > 1 ? std::atof(argv[1]) : 2.0;
    const std::vector<CanRecord> stream = makeStream();
    static_assert(kCycles * kSensorCount * kObjectsPerSensor % kBatchRecords == 0, "whole batches only");

    char folder[] = "/tmp/peer_decode_bench.XXXXXX";
    if (!::mkdtemp(folder)) {
        std::perror("peer_decode_bench: mkdtemp");
        return 1;
    }
    const std::string logPath = std::string(folder) + "/frames.log";
    const bool written = writeCandumpLog(stream, logPath);

    const double ours = measureOurs(stream, minSeconds);
    const PeerResult peer = written ? runPeer(logPath, minSeconds) : PeerResult{};
    std::filesystem::remove_all(folder);
    if (!written || !peer.ok)
        return 1;

    const double expected = checksumOf(stream);
    const bool agree = std::fabs(peer.checksum - expected) <= 1e-9 * std::fabs(expected);
    std::printf("frames: %zu\n", stream.size());
    std::printf("ours_frames_per_s: %.0f\n", ours);
    std::printf("peer_frames_per_s: %.0f\n", peer.framesPerS);
    std::printf("ratio_to_peer: %.0f\n", ours / peer.framesPerS);
    std::printf("values_agree: %s\n", agree ? "yes" : "no");
    if (!agree)
        std::fprintf(stderr, "peer_decode_bench: checksums differ: ours %.2f, peer %.2f\n", expected, peer.checksum);
    return agree ? 0 : 1;
}
