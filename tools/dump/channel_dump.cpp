/*
 * Opens each requested channel in FIFO mode with an automatically reset event that its frames set,
 * then waits on the stop event and every channel's event together. Each wake drains all channels,
 * turns their stamps into epoch microseconds through one offset between the realtime and monotonic
 * clocks, keeps what the channel's filters pass, sorts it by time and writes candump lines. The
 * loop ends on the stop event, the deadline, the frame count, a read failure or an output failure.
 * Each channel's counts then go to the error stream, and losses turn success into
 * kExitDoneWithProblems.
 */
#include "tools/dump/channel_dump.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "canl2/canl2.h"
#include "canl2/channel_config.h"
#include "canl2/log_frames.h"
#include "canl2/replay.h"
#include "canlog/candump_writer.h"
#include "platform/event.h"
#include "platform/program_conventions.h"
#include "tools/dump/epoch_times.h"

namespace {

constexpr const char* kProgram = "kelvanore-dump";

// The library's last error text follows the code when it has one; otherwise the message is just
// "error " and the code.
std::string channelError(int code)
{
    const char* reason = canl2::lastErrorText();
    return "error " + std::to_string(code) + (reason && *reason ? std::string(": ") + reason : std::string());
}

// The identifier with Linux's flags, as candump's filters see it.
std::uint32_t filterIdOf(const canlog::LogFrame& frame)
{
    // An extended remote frame with id 0x123, for example, becomes 0xC0000123.
    return frame.id | (frame.extended ? dump::kExtendedFlag : 0) | (frame.remote ? dump::kRemoteFlag : 0);
}

// One channel from INIL2_initialize_channel to INIL2_close_channel, with its filters and counts.
class DumpedChannel {
public:
    // `realtimeMinusMonotonic`: one for all channels, so that their lines fall in one order.
    DumpedChannel(dump::ChannelRequest request, std::int64_t realtimeMinusMonotonic)
        : m_request(std::move(request)), m_epoch(realtimeMinusMonotonic)
    {
    }
    ~DumpedChannel()
    {
        // The handle is -1 whenever initialization failed, so only an opened channel is closed; a
        // failed FIFO start leaves it open until here.
        if (m_handle != -1)
            INIL2_close_channel(m_handle);
        // A replay channel's player (and the thread indexing its log) would outlive the channel for
        // a later open; this program opens each channel once.
        canl2::forgetReplay(name());
    }
    DumpedChannel(const DumpedChannel&) = delete;
    DumpedChannel& operator=(const DumpedChannel&) = delete;

    // False with the reason said on `err`.
    bool open(std::FILE* err)
    {
        int result = INIL2_initialize_channel(&m_handle, name().c_str());
        if (result != 0) {
            // Kept at -1 so that the destructor does not close a channel that never opened.
            m_handle = -1;
            std::fprintf(err, "%s: %s: cannot open the channel: %s\n", kProgram, name().c_str(), channelError(result).c_str());
            return false;
        }
        FifoModeConfig fifo{};
        for (std::int32_t& setting : fifo.settings)
            setting = -1;
        // This is the event dumpChannels waits on; in automatic mode a wake consumes it, which is
        // why each wake drains the whole FIFO.
        fifo.event = &m_framesWaiting;
        if ((result = CANL2_initialize_fifo_mode(m_handle, &fifo)) != 0) {
            std::fprintf(err, "%s: %s: cannot start reception: %s\n", kProgram, name().c_str(), channelError(result).c_str());
            return false;
        }
        return true;
    }

    const std::string& name() const { return m_request.channel; }
    platform::Event& framesWaiting() { return m_framesWaiting; }
    CanHandle handle() const { return m_handle; }

    // The line a read result becomes under the filters and -e, if any.
    std::optional<canlog::LogFrame> lineOf(int result, const ReceiveRecord& record, bool errors)
    {
        std::optional<canlog::LogFrame> frame = canl2::logFrameOf(result, record);
        // Error and bus-state results go through the error filter; any other result passes only as
        // a received frame that the id filters accept. Whatever does not pass is counted as an
        // other result.
        const bool passes = frame
            && (canl2::isErrorOrBusState(result) ? dump::passesErrorFilter(m_request, frame->id, errors)
                                                  : canl2::isReceivedFrame(result)
                                                        && dump::passesIdFilters(m_request, filterIdOf(*frame)));
        if (!passes) {
            ++m_otherResults;
            return std::nullopt;
        }
        return frame;
    }

    void notePrinted() { ++m_printed; }
    // Each channel's stamps are placed after its own stamp before (a replay runs ahead of the clock).
    EpochTimes& epoch() { return m_epoch; }

    void sayCounts(std::FILE* err, std::uint64_t& lost) const
    {
        ChannelCounters counters{};
        CANL2_get_fifo_counters(m_handle, &counters);
        std::fprintf(err, "%s: %s: %llu frames printed, %llu other results; lost: %llu in the FIFO, %llu on the bus\n",
                     kProgram, name().c_str(), static_cast<unsigned long long>(m_printed),
                     static_cast<unsigned long long>(m_otherResults), static_cast<unsigned long long>(counters.dropped),
                     static_cast<unsigned long long>(counters.lostOnBus));
        // Both FIFO drops and bus losses add to `lost`, which lowers an otherwise successful
        // status.
        lost += counters.dropped + counters.lostOnBus;
    }

private:
    dump::ChannelRequest m_request;
    EpochTimes m_epoch;
    CanHandle m_handle = -1;
    platform::Event m_framesWaiting{platform::ResetMode::Automatic};
    std::uint64_t m_printed = 0;
    std::uint64_t m_otherResults = 0; // not printed: acknowledgements, filtered out, errors without -e
};

struct PendingLine {
    std::int64_t time;
    std::size_t channel;
    canlog::LogFrame frame;
};

} // namespace

int listChannels(std::FILE* out, std::FILE* err)
{
    // Prints name, driver and target in padded columns; fails only when the configuration cannot
    // be loaded.
    const canl2::ConfigResult loaded = canl2::loadChannelConfig();
    if (!loaded.ok) {
        std::fprintf(err, "%s: %s\n", kProgram, loaded.error.c_str());
        return platform::kExitNothingDone;
    }
    for (const canl2::ChannelSpec& spec : loaded.config.channels)
        std::fprintf(out, "%-24s %-10s %s\n", spec.name.c_str(), spec.driver.c_str(), spec.target.c_str());
    return platform::kExitAllDone;
}

int dumpChannels(const DumpOptions& options, std::FILE* out, std::FILE* err, platform::Event& stop)
{
    // waitOn holds the stop event at index 0 and channel i's event at i + 1.
    std::vector<std::unique_ptr<DumpedChannel>> channels;
    std::vector<platform::Event*> waitOn{&stop};
    const std::int64_t realtimeMinusMonotonic =
        EpochTimes::microsecondsOf(CLOCK_REALTIME) - EpochTimes::microsecondsOf(CLOCK_MONOTONIC);
    for (const dump::ChannelRequest& request : options.channels) {
        channels.push_back(std::make_unique<DumpedChannel>(request, realtimeMinusMonotonic));
        // A failed open returns at once; the channels opened before it are closed as the vector's
        // pointers are destroyed.
        if (!channels.back()->open(err))
            return platform::kExitNothingDone;
        waitOn.push_back(&channels.back()->framesWaiting());
    }

    using Clock = std::chrono::steady_clock;
    // Without a duration the deadline is the clock's maximum, which also marks that there is none.
    const auto deadline = options.durationSeconds
        ? Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*options.durationSeconds))
        : Clock::time_point::max();
    canlog::CandumpWriter writer;
    writer.attach(out);
    std::uint64_t printed = 0;
    std::vector<PendingLine> pending;
    int status = platform::kExitAllDone;
    bool done = false;
    while (!done) {
        int timeoutMs = platform::kWaitForever;
        if (deadline != Clock::time_point::max()) {
            // Rounded up so that a remainder below a millisecond still waits 1 ms rather than
            // spinning on 0. The wait is capped at 1,000,000 ms to fit an int and recomputed each
            // round: a 1e9-second duration waits 1000 s at a time.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                break;
            timeoutMs = static_cast<int>(std::min<long long>(left, 1000 * 1000));
        }
        const platform::WaitResult waited = platform::waitForAny(waitOn, timeoutMs);
        if (waited.kind == platform::WaitResult::Kind::Failed) {
            std::fprintf(err, "%s: cannot wait for frames: %s\n", kProgram, std::strerror(waited.error));
            status = platform::kExitNothingDone;
            break;
        }
        // The stop event ends the loop before anything still waiting is read.
        if (waited.signaled() && waited.index == 0)
            break;
        // Everything waiting on every channel, then printed in time order: the channels' stamps
        // share one clock, so lines of several channels interleave as they happened.
        const std::int64_t now = EpochTimes::microsecondsOf(CLOCK_MONOTONIC);
        pending.clear();
        // Once one channel fails to read, the channels after it are left unread this round.
        for (std::size_t i = 0; i < channels.size() && status == platform::kExitAllDone; ++i) {
            ReceiveRecord record{};
            int result;
            channels[i]->epoch().setNow(now);
            // A positive result is a record; 0 ends the drain quietly, and a negative one is a
            // read failure.
            while ((result = CANL2_read_ac(channels[i]->handle(), &record)) > 0) {
                const std::int64_t time = channels[i]->epoch().of(record.timeStamp); // every stamp, printed or not
                if (auto frame = channels[i]->lineOf(result, record, options.errors))
                    pending.push_back({time, i, *frame});
            }
            if (result < 0) {
                std::fprintf(err, "%s: %s: cannot read: %s\n", kProgram, channels[i]->name().c_str(),
                             channelError(result).c_str());
                status = platform::kExitNothingDone;
            }
        }
        // Stable, so lines with equal times keep channel order and, within a channel, read order.
        std::stable_sort(pending.begin(), pending.end(),
                         [](const PendingLine& a, const PendingLine& b) { return a.time < b.time; });
        for (const PendingLine& line : pending) {
            // A write failure stops printing this round; it is seen through writer.failed() below.
            if (!writer.write(line.time, channels[line.channel]->name(), line.frame))
                break;
            channels[line.channel]->notePrinted();
            // Reaching the count drops this round's remaining pending lines.
            if (options.count && ++printed >= *options.count)
                break;
        }
        // Computed here so that the loop ends only after this round's lines are flushed.
        done = status != platform::kExitAllDone || (options.count && printed >= *options.count) || writer.failed();
        if (!writer.flush())
            break;
    }
    std::string ignored;
    // The closing message is not used; a failure shows through writer.failed() and writer.error().
    writer.close(ignored);
    if (writer.failed()) {
        std::fprintf(err, "%s: cannot write the output: %s\n", kProgram, std::strerror(writer.error()));
        status = platform::kExitNothingDone;
    }
    std::uint64_t lost = 0;
    for (const auto& channel : channels)
        channel->sayCounts(err, lost);
    if (status == platform::kExitAllDone && lost > 0)
        return platform::kExitDoneWithProblems;
    return status;
}
