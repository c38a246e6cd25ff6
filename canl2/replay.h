#pragma once
// Replay channels: a recorded log presented as a live channel, and how a program steers one.
//
// A channel-file line
//   replay  NAME  FILE  SERIAL  TYPE  CHANNEL  [speed=X] [loop]
// opens FILE (relative to the channel file's folder) and delivers its frames to the channel at
// their recorded timing divided by X (0.1 … 100, or "max": as fast as the channel takes them),
// from the start again at the end with "loop". Time stamps are the log's, shifted onto the
// channel's clock: the first frame delivered after the open, a seek or a new pass of a loop
// carries the time of its delivery (or, replayed faster than recorded, the last stamp given, if
// that is later), and those after it the log's gaps. Sends go nowhere: a log
// has no bus to put them on, so they succeed and are dropped.
//
// Every replay channel a process opens has a player, found by the channel name, that any thread
// may steer: play and pause, speed, seek, "deliver up to the next frame with this identifier and
// pause", and where it stands. The player outlives the channel: a process that closes a replay
// channel and opens it again (the Test Tool around the Configuration Tool or a seek) goes on where
// it was. forgetReplay() lets it go.
//
// A log of any length opens at once: the open reads only the start of the file (it must be a
// regular file), the frames are read from the disk as they are played, and a sparse seek index
// (replay_index.h) is built on a thread of its own from the open on. Memory stays a few MB
// whatever the length. Until the index is complete, status() says how far it reaches
// (frameCount, duration and indexedBytes grow; indexComplete is false): a seek or a count beyond
// that waits until the index gets there, so a program that must not wait (a window) offers only
// what is indexed. Bad lines are reported on standard error by the index as it meets them.

#include "canl2/channel_config.h"
#include "canl2/driver.h"
#include "canl2/replay_index.h"
#include "canl2/replay_log.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace canl2 {

inline constexpr double kReplayMaxSpeed = 0; // "max"
inline constexpr double kReplaySlowest = 0.1;
inline constexpr double kReplayFastest = 100;

// 0.1 … 100, or kReplayMaxSpeed.
bool isValidReplaySpeed(double speed);

struct ReplayStatus {
    bool playing = false;        // false: paused (and while stepping)
    bool ended = false;          // every frame delivered and no loop
    double speed = 1;            // kReplayMaxSpeed: as fast as the channel takes them
    bool loop = false;
    std::int64_t position = 0;   // log time (µs after the first frame) of the last frame delivered, or where a seek put it
    std::int64_t duration = 0;   // log time of the last frame (of those indexed, until indexComplete)
    std::size_t frameIndex = 0;  // index of the next frame to deliver
    std::size_t frameCount = 0;  // of the log (of those indexed, until indexComplete)
    bool indexComplete = false;  // frameCount and duration are the whole log's
    std::uint64_t indexedBytes = 0; // of the file, read by the index: indexedBytes / fileBytes is its progress
    std::uint64_t fileBytes = 0;
    std::uint64_t delivered = 0; // frames handed to a channel since the player was made
    std::uint64_t deliveredSinceOpen = 0; // of them, to the channel open now (since it opened)
};

class ReplayPlayer {
public:
    ReplayPlayer(std::shared_ptr<const ReplayFile> file, double speed, bool loop, bool paused = false);
    ReplayPlayer(const ReplayPlayer&) = delete;
    ReplayPlayer& operator=(const ReplayPlayer&) = delete;

    // Steering, from any thread.
    void play(); // at the end of a log without loop: from the start again
    void pause();
    bool setSpeed(double speed); // false (and nothing changes) when the speed is not valid
    // From the start again at the end (and, switched on at the end, at once).
    void setLoop(bool loop);
    // The next frame delivered is the first at or after logTime (clamped to the log). Reads at most
    // one index block from the disk; waits for the index to reach logTime.
    void seek(std::int64_t logTime);
    // The next frame delivered is the log's frame `index` (clamped to the end); as seek().
    void seekToFrame(std::size_t index);
    // Delivers the frames up to and with the `count`-th next standard data frame of identifier `id`
    // as fast as the channel takes them, then pauses; without so many, up to the end.
    void stepUntil(std::uint32_t id, unsigned count = 1);
    ReplayStatus status() const;

    // Standard data frames of identifier `id` before frame `index`. Waits for the index to reach it.
    std::size_t countOfId(std::uint32_t id, std::size_t index) const { return m_index.countOfId(id, index); }
    // Index of the last standard data frame of identifier `id` at or before logTime. Waits for the
    // index to reach it.
    std::optional<std::size_t> lastOfIdAtOrBefore(std::uint32_t id, std::int64_t logTime) const
    {
        return m_index.lastOfIdAtOrBefore(id, logTime);
    }
    const ReplayIndex& index() const { return m_index; }
    const std::string& path() const { return m_index.file()->path; }
    // Lines met in playing that are well formed but not replayed (CAN FD, error frames, events).
    std::uint64_t skippedLines() const;

    // The driver's side: a channel attaches when it opens and cancels when it closes.
    void attach();
    ReadStatus next(BusEvent& event, int timeoutMs);
    void cancel();

private:
    using Clock = std::chrono::steady_clock;
    // A stream placed before a frame, with that frame read.
    struct Placed {
        std::unique_ptr<ReplayStream> stream;
        std::optional<ReplayFrame> ahead; // none: the log ends there
        std::int64_t lastTime = 0;        // of the frame before
    };
    template <typename Before>
    Placed place(const StreamPoint& from, Before before) const; // reads past the frames `before` says
    void install(Placed placed);                                // under m_mutex
    void anchorAt(std::int64_t logTime); // playback clock and time-stamp shift from now, under m_mutex
    const ReplayFrame* upcoming();       // the next frame to deliver, read when needed; under m_mutex
    bool mayDeliver();                   // under m_mutex
    std::int64_t logClock() const;       // where the log's clock stands now, under m_mutex
    void rewind();                       // to the first frame, under m_mutex

    ReplayIndex m_index;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_cancelled = false;
    bool m_playing = true;
    bool m_stepping = false;
    std::uint32_t m_stepId = 0;
    unsigned m_stepsLeft = 0;
    double m_speed;
    bool m_loop;
    std::unique_ptr<ReplayStream> m_stream;
    std::optional<ReplayFrame> m_ahead; // frame m_next, once read
    bool m_streamEnded = false;
    std::uint64_t m_skippedBefore = 0;  // by the streams before this one
    std::size_t m_next = 0;
    std::int64_t m_position = 0;
    // The log's clock: at m_anchorWall it stood at m_anchorLog, and while playing at a speed it runs
    // at that speed from there; paused, stepping or at "max" it stands.
    Clock::time_point m_anchorWall;
    std::int64_t m_anchorLog = 0;
    std::int64_t m_stampShift = 0;    // channel time stamp = log time + shift (mod 2^32)
    std::int64_t m_lastStamp = 0;     // of the last frame delivered, before the cut to 32 bits
    std::uint64_t m_delivered = 0;
    std::uint64_t m_deliveredAtAttach = 0;
};

// The player of the replay channel of that name this process opened; null if none.
std::shared_ptr<ReplayPlayer> findReplay(const std::string& channelName);
// Drops the player (a channel still open keeps it until it closes); the next open reads the log afresh.
void forgetReplay(const std::string& channelName);

// While set, this process's channel list begins with a replay channel of `path` (at recorded speed,
// no loop), ahead of the configured ones: how a program switches its first channel to a log. Its
// player starts paused, so that the program can set up its reading first and then play().
// An empty path removes it. Returns the name of that channel ("replay-<pid>").
std::string setProcessReplayChannel(const std::string& path);
// The same with a player the program made and keeps (openReplayPlayer): every open of that channel
// plays from it, and the program steers it through its own handle. Null removes it.
std::string setProcessReplayChannel(std::shared_ptr<ReplayPlayer> player);
// A player of the log at `path` (speed, loop and start paused as a channel file's options say);
// null, with the reason in `error`, when the log cannot be read (see replay_log.h). Quick whatever
// the log's length: it reads only the file's start. Its bad lines go to standard error as the
// index meets them.
std::shared_ptr<ReplayPlayer> openReplayPlayer(const std::string& path, double speed, bool loop, bool paused,
                                               std::string& error);
// The channel set above, when one is set.
std::optional<ChannelSpec> processReplayChannel();

// spec.target is the log, relative to spec.baseDirectory.
std::unique_ptr<Driver> openReplayDriver(const ChannelSpec& spec, std::string& error);

} // namespace canl2
