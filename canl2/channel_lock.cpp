#include "canl2/channel_lock.h"

#include "canl2/canl2.h"
#include "platform/std_streams.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace canl2 {
namespace {

// File names keep letters, digits, '.', '_' and '-' and escape every other byte as %XX, so two
// channel names never share a lock file.
std::string lockFileName(const std::string& channelName)
{
    std::string file;
    for (const unsigned char c : channelName) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '_' || c == '-' || (c == '.' && !file.empty());
        if (plain) {
            file += static_cast<char>(c);
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            file += escaped;
        }
    }
    return file + ".lock";
}

// Creates the lock directory (mode 0700) and refuses one that belongs to another user, since
// /dev/shm is writable by everybody.
bool ensureLockDirectory(const std::string& directory, std::string& error)
{
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
        error = directory + ": " + std::strerror(errno);
        return false;
    }
    struct stat info{};
    if (::lstat(directory.c_str(), &info) != 0) {
        error = directory + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
        error = directory + ": not a directory of this user";
        return false;
    }
    return true;
}

flock wholeLock(short type)
{
    flock lock{};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 1;
    return lock;
}

} // namespace

std::string channelLockDirectory()
{
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/')
        return std::string(runtime) + "/kelvanore-can";
    return "/dev/shm/kelvanore-can-" + std::to_string(::geteuid());
}

int ChannelLock::acquire(const std::string& channelName, ChannelLock& lock, std::string& error)
{
    const auto directory = channelLockDirectory();
    if (!ensureLockDirectory(directory, error))
        return kErrorDriver;
    const auto path = directory + "/" + lockFileName(channelName);
    for (;;) {
        const int fd = platform::aboveStandardStreams(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (fd < 0) {
            error = path + ": " + std::strerror(errno);
            return kErrorDriver;
        }
        flock request = wholeLock(F_WRLCK);
        if (::fcntl(fd, F_OFD_SETLK, &request) != 0) {
            const int code = errno;
            ::close(fd);
            if (code == EAGAIN || code == EACCES) {
                // Locks go by name alone: the same name on another bus (a private virtual bus) is the same lock.
                error = "CAN channel '" + channelName + "' is held by another application"
                        " (channel names are locked per user and machine, whatever their bus)";
                return kErrorChannelInUse;
            }
            error = path + ": " + std::strerror(code);
            return kErrorDriver;
        }
        // The holder before us removes the file before it lets go: a lock taken on a file that is no
        // longer at the path holds nothing, and the path is opened again.
        struct stat held {}, named {};
        if (::fstat(fd, &held) != 0 || ::lstat(path.c_str(), &named) != 0 || held.st_dev != named.st_dev
            || held.st_ino != named.st_ino) {
            ::close(fd);
            continue;
        }
        lock.release();
        lock.m_fd = fd;
        lock.m_path = path;
        return 0;
    }
}

ChannelLock::~ChannelLock()
{
    release();
}

ChannelLock::ChannelLock(ChannelLock&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_path(std::move(other.m_path))
{
}

ChannelLock& ChannelLock::operator=(ChannelLock&& other) noexcept
{
    if (this != &other) {
        release();
        m_fd = std::exchange(other.m_fd, -1);
        m_path = std::move(other.m_path);
    }
    return *this;
}

void ChannelLock::release()
{
    if (m_fd < 0)
        return;
    // Removed while still held, so that nobody takes a lock on it that would count; then closing
    // the last descriptor of the open file description drops the lock.
    ::unlink(m_path.c_str());
    ::close(std::exchange(m_fd, -1));
}

bool isChannelHeld(const std::string& channelName)
{
    const auto path = channelLockDirectory() + "/" + lockFileName(channelName);
    const int fd = platform::aboveStandardStreams(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd < 0)
        return false; // never taken since the machine started
    flock query = wholeLock(F_WRLCK);
    const bool held = ::fcntl(fd, F_OFD_GETLK, &query) == 0 && query.l_type != F_UNLCK;
    ::close(fd);
    return held;
}

} // namespace canl2
