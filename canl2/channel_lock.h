#pragma once
// Who holds a channel, across processes: an open-file-description lock on one lock file per
// channel. The kernel drops the lock when the holder closes it or dies, so a crashed tool never
// leaves a channel taken. Lock files live in $XDG_RUNTIME_DIR/kelvanore-can/, or in
// /dev/shm/kelvanore-can-<uid>/ where there is no runtime directory. The holder removes its lock
// file before it lets go, and a lock taken on a file that is no longer at its path is taken again
// on the path's new file, so that two processes never both hold a channel. A holder that dies
// leaves its file behind (unlocked: it counts as free), and the next holder removes it.

#include <string>

namespace canl2 {

class ChannelLock {
public:
    // Takes the channel's lock. Returns result 0, kErrorChannelInUse, or kErrorDriver with error set.
    static int acquire(const std::string& channelName, ChannelLock& lock, std::string& error);

    ChannelLock() = default;
    ~ChannelLock();
    ChannelLock(ChannelLock&& other) noexcept;
    ChannelLock& operator=(ChannelLock&& other) noexcept;
    ChannelLock(const ChannelLock&) = delete;
    ChannelLock& operator=(const ChannelLock&) = delete;

    bool held() const { return m_fd >= 0; }
    void release();

private:
    int m_fd = -1;
    std::string m_path;
};

// True when any process, this one included, holds the channel. Takes no lock itself, so a
// listing never makes another process's initialisation fail.
bool isChannelHeld(const std::string& channelName);

std::string channelLockDirectory();

} // namespace canl2
