#include "tools/dump/channel_dump.h"

#include <chrono>
#include <cstring>
#include <ctime>
#include <string>

#include "canl2/canl2.h"
#include "canlog/candump_writer.h"
#include "platform/event.h"
#include "platform/program_conventions.h"
#include "tools/dump/epoch_times.h"

namespace {

constexpr const char* kProgram = "kelvanore-dump";

bool isFrame(int kind)
{
    return kind == canl2::kStdData || kind == canl2::kStdRemote || kind == canl2::kExtData || kind == canl2::kExtRemote;
}

canlog::LogFrame frameOf(int kind, const ReceiveRecord& record)
{
    canlog::LogFrame frame;
    frame.id = record.identifier;
    frame.extended = kind == canl2::kExtData || kind == canl2::kExtRemote;
    frame.remote = kind == canl2::kStdRemote || kind == canl2::kExtRemote;
    frame.length = static_cast<std::uint8_t>(record.dataLength < 0 ? 0 : record.dataLength > 8 ? 8 : record.dataLength);
    if (!frame.remote) {
        for (int i = 0; i < frame.length; ++i)
            frame.data[i] = record.data[i];
    }
    return frame;
}

std::string channelError(int code)
{
    const char* reason = canl2::lastErrorText();
    return "error " + std::to_string(code) + (reason && *reason ? std::string(": ") + reason : std::string());
}

// The channel from INIL2_initialize_channel to INIL2_close_channel.
class OpenChannel {
public:
    OpenChannel(const std::string& name, int& result) { result = INIL2_initialize_channel(&m_handle, name.c_str()); }
    ~OpenChannel()
    {
        if (m_handle != -1)
            INIL2_close_channel(m_handle);
    }
    OpenChannel(const OpenChannel&) = delete;
    OpenChannel& operator=(const OpenChannel&) = delete;
    CanHandle handle() const { return m_handle; }

private:
    CanHandle m_handle = -1;
};

} // namespace

int dumpChannel(const DumpOptions& options, std::FILE* out, std::FILE* err, platform::Event& stop)
{
    const std::string& name = options.channel;
    int result = 0;
    OpenChannel channel(name, result);
    if (result != 0) {
        std::fprintf(err, "%s: %s: cannot open the channel: %s\n", kProgram, name.c_str(), channelError(result).c_str());
        return platform::kExitNothingDone;
    }
    platform::Event framesWaiting(platform::ResetMode::Automatic);
    FifoModeConfig fifo{};
    for (std::int32_t& setting : fifo.settings)
        setting = -1;
    fifo.event = &framesWaiting;
    if ((result = CANL2_initialize_fifo_mode(channel.handle(), &fifo)) != 0) {
        std::fprintf(err, "%s: %s: cannot start reception: %s\n", kProgram, name.c_str(), channelError(result).c_str());
        return platform::kExitNothingDone;
    }

    using Clock = std::chrono::steady_clock;
    const auto deadline = options.durationSeconds
        ? Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*options.durationSeconds))
        : Clock::time_point::max();
    canlog::CandumpWriter writer;
    writer.attach(out);
    EpochTimes epoch;
    std::uint64_t frames = 0;
    std::uint64_t otherResults = 0;
    int status = platform::kExitAllDone;
    bool done = false;
    while (!done) {
        int timeoutMs = platform::kWaitForever;
        if (deadline != Clock::time_point::max()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                break;
            timeoutMs = static_cast<int>(std::min<long long>(left, 1000 * 1000));
        }
        const platform::WaitResult waited = platform::waitForAny({&stop, &framesWaiting}, timeoutMs);
        if (waited.kind == platform::WaitResult::Kind::Failed) {
            std::fprintf(err, "%s: cannot wait for frames: %s\n", kProgram, std::strerror(waited.error));
            status = platform::kExitNothingDone;
            break;
        }
        if (waited.signaled() && waited.index == 0)
            break;
        epoch.takeNow();
        ReceiveRecord record{};
        while (!done && (result = CANL2_read_ac(channel.handle(), &record)) > 0) {
            if (!isFrame(result)) {
                ++otherResults;
                continue;
            }
            if (!writer.write(epoch.of(record.timeStamp), name, frameOf(result, record)))
                break;
            ++frames;
            done = options.count && frames >= *options.count;
        }
        if (result < 0) {
            std::fprintf(err, "%s: %s: cannot read: %s\n", kProgram, name.c_str(), channelError(result).c_str());
            status = platform::kExitNothingDone;
            break;
        }
        if (!writer.flush())
            break;
    }
    std::string ignored;
    writer.close(ignored);
    if (writer.failed()) {
        std::fprintf(err, "%s: cannot write the output: %s\n", kProgram, std::strerror(writer.error()));
        status = platform::kExitNothingDone;
    }
    ChannelCounters counters{};
    CANL2_get_fifo_counters(channel.handle(), &counters);
    std::fprintf(err, "%s: %s: %llu frames printed, %llu other results; lost: %llu in the FIFO, %llu on the bus\n",
                 kProgram, name.c_str(), static_cast<unsigned long long>(frames),
                 static_cast<unsigned long long>(otherResults), static_cast<unsigned long long>(counters.dropped),
                 static_cast<unsigned long long>(counters.lostOnBus));
    if (status == platform::kExitAllDone && counters.dropped + counters.lostOnBus > 0)
        return platform::kExitDoneWithProblems;
    return status;
}
