// The replay driver over its player, the process-wide table of players by channel name, and the
// process's own replay channel ahead of the configured ones.

#include "canl2/replay.h"

#include <cstdio>
#include <mutex>
#include <unistd.h>

namespace canl2 {
namespace {

// Process-wide state under one mutex: players of replay channels by channel name, plus the
// process's own replay channel. That channel is either given only by a spec, or by a spec together
// with a player the program made.
struct Players {
    std::mutex mutex;
    struct Entry {
        std::string path; // the log it was read from
        std::shared_ptr<ReplayPlayer> player;
    };
    std::map<std::string, Entry> byName;
    // Set by setProcessReplayChannel; its name is "replay-<pid>".
    std::optional<ChannelSpec> processChannel;
    // While set, opening the channel named in processChannel uses this player, not the table.
    std::shared_ptr<ReplayPlayer> processPlayer; // the program's own, when it made one
};

// Never destroyed, like the table of open channels: players may be steered until the process ends.
Players& players()
{
    // Allocated once and never deleted, so the table stays usable even while static destructors
    // run at exit.
    static auto* table = new Players;
    return *table;
}

// An empty or absolute path stays as it is. Otherwise it is joined to the directory, with "."
// standing in for an empty one. For example, "a.log" with "logs" gives "logs/a.log", and with ""
// gives "./a.log".
std::string resolve(const std::string& path, const std::string& directory)
{
    return path.empty() || path[0] == '/' ? path : (directory.empty() ? "." : directory) + "/" + path;
}

// Each driver shares its player with the table and with any other driver of the same channel. It
// attaches when made and cancels the player's wait when it closes.
class ReplayDriver final : public Driver {
public:
    explicit ReplayDriver(std::shared_ptr<ReplayPlayer> player) : m_player(std::move(player)) { m_player->attach(); }
    ~ReplayDriver() override { m_player->cancel(); }

    ReadStatus read(BusEvent& event, int timeoutMs) override { return m_player->next(event, timeoutMs); }
    // Every send reports success and goes nowhere.
    int send(const Frame&) override { return 0; }
    void cancel() override { m_player->cancel(); }
    std::uint64_t framesSkipped() const override { return m_player->skippedLines(); }

private:
    std::shared_ptr<ReplayPlayer> m_player;
};

} // namespace

std::shared_ptr<ReplayPlayer> openReplayPlayer(const std::string& path, double speed, bool loop, bool paused,
                                               std::string& error)
{
    auto file = openReplayFile(path, error);
    if (!file)
        return nullptr;
    return std::make_shared<ReplayPlayer>(std::move(file), speed, loop, paused);
}

// The whole lookup and open happens under the table mutex, so two opens of one channel name share
// one player.
std::unique_ptr<Driver> openReplayDriver(const ChannelSpec& spec, std::string& error)
{
    const std::string path = resolve(spec.target, spec.baseDirectory);
    auto& table = players();
    std::lock_guard lock(table.mutex);
    // The program's own player applies only when both it and the process channel are set and the
    // names match. A process channel set by path alone falls through to the table, like a
    // configured one.
    if (table.processPlayer && table.processChannel && spec.name == table.processChannel->name)
        return std::make_unique<ReplayDriver>(table.processPlayer);
    // operator[] creates an empty entry for a new name. A failed open erases it again, so no entry
    // without a player is left behind.
    auto& entry = table.byName[spec.name];
    // An existing player of the same log is reused, so a reopen goes on where it stood. A
    // different resolved path reads the log afresh.
    if (!entry.player || entry.path != path) {
        auto file = openReplayFile(path, error);
        if (!file) {
            error = "replay log of channel '" + spec.name + "': " + error;
            table.byName.erase(spec.name);
            return nullptr;
        }
        entry.path = path;
        // Speed, loop and start-paused come from the channel's options.
        entry.player = std::make_shared<ReplayPlayer>(std::move(file), spec.replaySpeed, spec.replayLoop, spec.replayPaused);
    }
    return std::make_unique<ReplayDriver>(entry.player);
}

// Only the table is searched. A player given by setProcessReplayChannel(player) is not found by
// name here unless the table also holds one.
std::shared_ptr<ReplayPlayer> findReplay(const std::string& channelName)
{
    auto& table = players();
    std::lock_guard lock(table.mutex);
    const auto found = table.byName.find(channelName);
    return found == table.byName.end() ? nullptr : found->second.player;
}

// Any driver still open keeps its own reference, so its player lives on until that driver closes.
void forgetReplay(const std::string& channelName)
{
    auto& table = players();
    std::lock_guard lock(table.mutex);
    table.byName.erase(channelName);
}

// Any program-made player is dropped, so the next open of the channel reads the log at this path
// through the table.
std::string setProcessReplayChannel(const std::string& path)
{
    const std::string name = "replay-" + std::to_string(::getpid());
    auto& table = players();
    std::lock_guard lock(table.mutex);
    table.processPlayer.reset();
    if (path.empty()) {
        table.processChannel.reset();
        return name;
    }
    ChannelSpec spec;
    spec.driver = "replay";
    spec.name = name;
    spec.target = path;
    spec.baseDirectory = ".";
    // Starts paused, so the program can set up its reading before calling play().
    spec.replayPaused = true;
    table.processChannel = spec;
    return name;
}

// A null player clears both the spec and the player. Either way the name is returned.
std::string setProcessReplayChannel(std::shared_ptr<ReplayPlayer> player)
{
    const std::string name = "replay-" + std::to_string(::getpid());
    auto& table = players();
    std::lock_guard lock(table.mutex);
    if (!player) {
        table.processChannel.reset();
        table.processPlayer.reset();
        return name;
    }
    ChannelSpec spec;
    spec.driver = "replay";
    spec.name = name;
    // The spec's target only records the log's path; opens of this name use the player itself.
    spec.target = player->path();
    spec.baseDirectory = ".";
    table.processChannel = spec;
    table.processPlayer = std::move(player);
    return name;
}

std::optional<ChannelSpec> processReplayChannel()
{
    auto& table = players();
    std::lock_guard lock(table.mutex);
    return table.processChannel;
}

} // namespace canl2
