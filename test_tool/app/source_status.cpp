/*
 * Works out the source's name and state by checks in a fixed order, where the first match wins:
 * lent, no acquisition built, live without a player, then replay ended, paused or playing.
 */
#include "test_tool/app/source_status.h"

#include <filesystem>

#include "test_tool/can/can_acquisition.h"

SourceStatus sourceStatusOf(const CanAcquisition& acquisition, const std::string& channelName, bool lent,
                            bool viewPaused)
{
    const QString channel = QString::fromStdString(channelName);
    if (lent)
        return {channel, kChannelLentText};
    if (!acquisition.built())
        return {{}, "No CAN channel"};
    const auto player = acquisition.player();
    // Without a player the source is live, and only here does the view's own Pause show.
    if (!player)
        return {channel, viewPaused ? "Paused" : "Live"};
    // A replay chosen here is named by its file, one the channel list names by its channel.
    const QString source =
        acquisition.replayPath().empty()
            ? channel
            : QString::fromStdString(std::filesystem::path(acquisition.replayPath()).filename().string());
    const canl2::ReplayStatus status = player->status();
    if (status.ended)
        return {source, "Replay ended"};
    if (!status.playing)
        return {source, "Replay paused"};
    // Example: speed 2 gives "Replay ×2"; kReplayMaxSpeed gives "Replay ×max".
    return {source, status.speed == canl2::kReplayMaxSpeed ? QString("Replay ×max")
                                                           : QString("Replay ×%1").arg(status.speed)};
}
