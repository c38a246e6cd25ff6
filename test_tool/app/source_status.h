#pragma once
// What the window title and the status bar say of the source: its name (the channel, or the replayed
// file) and its state ("Live", "Paused", "Replay ×2", "Replay paused", "Replay ended", "Channel lent to
// the Configuration Tool", "No CAN channel"). Worked out afresh at each look; UI thread.

#include <QString>

#include <string>

class CanAcquisition;

inline constexpr const char* kChannelLentText = "Channel lent to the Configuration Tool";

struct SourceStatus {
    QString source; // empty: none
    QString state;
};

// `channelName`: of the channel opened last (still the source while it is lent out); `lent`: the
// Configuration Tool holds it; `viewPaused`: the radar view's own Pause is engaged.
SourceStatus sourceStatusOf(const CanAcquisition& acquisition, const std::string& channelName, bool lent,
                            bool viewPaused);
