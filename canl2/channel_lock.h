#pragma once
// Who holds a channel, across processes: an open-file-description lock on one lock file per
// channel. The kernel drops the lock when the holder closes it or dies, so a crashed tool never
// leaves a channel taken. Lock files live in $XDG_RUNTIME_DIR/kelvanore-can/, or in
// /dev/shm/kelvanore-can-<uid>/ where there is no runtime directory; they are never removed
// (removing a lock file while another process opens it would let two processes hold it).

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
};

// True when any process, this one included, holds the channel. Takes no lock itself, so a
// listing never makes another process's initialisation fail.
bool isChannelHeld(const std::string& channelName);

std::string channelLockDirectory();

} // namespace canl2
