// Frames per second through ProcessPkt: nine sensors with eight objects each, batches of 32 records,
// notices taken by a sink that records what it was sent, the way the displays read the frames.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "radar/decoder.h"

namespace {

constexpr int kObjectsPerSensor = 8;
constexpr int kRounds = 32;               // cycles of every sensor in the prepared stream
constexpr double kBusLimitFramesPerS = 9009.0; // 8-byte standard frames at 1 Mbit/s, no stuffing
constexpr double kMinSeconds = 2.0;

// Reports every display as open and running, so ProcessPkt takes all its paths to the tables.
// Counts each notice it is sent.
class RecordingSink : public DisplayInterface {
public:
    std::uint64_t notices = 0;
    std::uint64_t recordsSeen = 0;
    double checksum = 0; // keeps the reads of the frames from being optimised away

    bool isRunning() override { return true; }
    bool isRadarViewPaused() override { return false; }
    bool isProcessingObjectRegistered() override { return true; }
    bool isSummaryTableOpen() override { return true; }
    bool isDetectionTableOpen() override { return true; }
    bool sendTargetUpdateToMainFrameChildren(int /*sensor*/) override { ++notices; return true; }
    bool sendTargetUpdateToSummaryTable(std::uint32_t, const SensorFrame* frame) override { return read(*frame); }
    bool sendTargetUpdateToDetectionTable(std::uint32_t, const SensorFrame* frame) override { return read(*frame); }
    void rebuildSummaryTableAndRepaint() override { ++notices; }
    void rebuildDetectionTableColumns() override { ++notices; }

private:
    // One notice, plus one count per target; summing x and y makes every target actually be read.
    bool read(const SensorFrame& frame)
    {
        ++notices;
        for (const TargetRecord& target : frame.targets) {
            ++recordsSeen;
            checksum += target.x + target.y;
        }
        return true;
    }
};

// Sensor by sensor, each a full cycle of eight object messages with plausible payloads.
std::vector<CanRecord> makeStream()
{
    // 32 rounds × kSensorCount sensors × 8 objects, e.g. 2,304 records with nine sensors.
    std::vector<CanRecord> stream;
    std::uint32_t stamp = 0;
    for (int round = 0; round < kRounds; ++round) {
        for (int sensor = 1; sensor <= kSensorCount; ++sensor) {
            for (int object = 0; object < kObjectsPerSensor; ++object) {
                CanRecord record{};
                // Sensor in the second hex digit, object in the last: sensor 3, object 5 gives
                // 0x335.
                record.id = 0x300u + 16u * static_cast<std::uint32_t>(sensor) + static_cast<std::uint32_t>(object);
                record.dataLength = 8;
                // The bytes vary with object, round and sensor, so consecutive records differ.
                const std::uint8_t payload[8] = {
                    static_cast<std::uint8_t>(40 + 8 * object), static_cast<std::uint8_t>(118 + 3 * object),
                    static_cast<std::uint8_t>(38 + 8 * object), static_cast<std::uint8_t>(120 + round % 16),
                    static_cast<std::uint8_t>(148 - object), static_cast<std::uint8_t>(60 - sensor),
                    static_cast<std::uint8_t>(object << 5 | 1 << 4 | (round % 4) << 1), 0};
                for (int i = 0; i < 8; ++i)
                    record.data[i] = payload[i];
                // Time stamps rise by 110 per record, so they never repeat or go back.
                record.timeStamp = stamp += 110;
                stream.push_back(record);
            }
        }
    }
    return stream;
}

} // namespace

int main()
{
    const std::vector<CanRecord> stream = makeStream();
    // The stream splits into whole batches, so each ProcessPkt call reads a full batch inside the
    // vector.
    static_assert(kRounds * kSensorCount * kObjectsPerSensor % kBatchRecords == 0, "whole batches only");
    RecordingSink sink;
    // Decoder set up before the clock starts, so setup is not timed.
    selectSensor(1);
    EmptyAllFrames();

    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    std::uint64_t frames = 0;
    double seconds = 0;
    // Whole passes over the stream repeat until at least 2 s have passed; the clock is read once
    // per pass, so timing adds little.
    do {
        for (std::size_t first = 0; first < stream.size(); first += kBatchRecords)
            ProcessPkt(&stream[first], kBatchBytes, sink);
        frames += stream.size();
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
    } while (seconds < kMinSeconds);

    const double framesPerS = static_cast<double>(frames) / seconds;
    std::printf("frames_per_s: %.0f\n", framesPerS);
    // E.g. 9,009,000 frames/s prints 1000.
    std::printf("ratio_to_bus_limit: %.0f\n", framesPerS / kBusLimitFramesPerS);
    // Goes to stderr so stdout holds only the two result lines; printing the sink's counters also
    // keeps its work from being dropped.
    std::fprintf(stderr, "frames: %llu, notices: %llu, records read by the tables: %llu (checksum %.1f)\n",
                 static_cast<unsigned long long>(frames), static_cast<unsigned long long>(sink.notices),
                 static_cast<unsigned long long>(sink.recordsSeen), sink.checksum);
    return 0;
}
