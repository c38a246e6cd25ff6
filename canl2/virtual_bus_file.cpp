#include "canl2/virtual_bus_file.h"

#include "platform/std_streams.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace canl2 {
namespace {

std::string sharedMemoryName(std::string_view busName)
{
    return "/kelvanore-vbus-" + std::to_string(::geteuid()) + "-" + std::string(busName);
}

struct flock byteLock(short type, off_t start, off_t length)
{
    struct flock lock{};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    return lock;
}

// Takes the bus file's whole-file lock, under which nodes join, leave and the bus is made.
class FileLock {
public:
    explicit FileLock(int fd) : m_fd(fd)
    {
        while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~FileLock() { ::flock(m_fd, LOCK_UN); }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int m_fd;
};

bool initialiseBus(BusMemory& bus, std::string& error)
{
    pthread_mutexattr_t attributes;
    ::pthread_mutexattr_init(&attributes);
    ::pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    ::pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    const int result = ::pthread_mutex_init(&bus.sendLock, &attributes);
    ::pthread_mutexattr_destroy(&attributes);
    if (result != 0) {
        error = std::string("virtual bus mutex: ") + std::strerror(result);
        return false;
    }
    bus.layoutVersion = kVirtualBusLayoutVersion;
    bus.ringSize = kRingSize;
    bus.maxNodes = kVirtualBusMaxNodes;
    bus.magic = kVirtualBusMagic;
    return true;
}

bool headerMatches(int fd)
{
    BusMemory header;
    const auto headerSize = offsetof(BusMemory, sendLock);
    if (::pread(fd, &header, headerSize, 0) != static_cast<ssize_t>(headerSize))
        return false;
    return header.magic == kVirtualBusMagic && header.layoutVersion == kVirtualBusLayoutVersion && header.ringSize == kRingSize &&
           header.maxNodes == kVirtualBusMaxNodes;
}

bool layoutMatches(int fd, off_t size)
{
    return size == static_cast<off_t>(sizeof(BusMemory)) && headerMatches(fd);
}

bool anyNodeAlive(int fd)
{
    struct flock anyNode = byteLock(F_WRLCK, 0, kVirtualBusMaxNodes);
    return ::fcntl(fd, F_OFD_GETLK, &anyNode) != 0 || anyNode.l_type != F_UNLCK;
}

} // namespace

bool isValidBusName(std::string_view busName)
{
    if (busName.empty() || busName.size() > 64 || busName[0] == '.')
        return false;
    for (const char c : busName) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                             c == '.' || c == '_' || c == '-';
        if (!allowed)
            return false;
    }
    return true;
}

std::string virtualBusPath(std::string_view busName)
{
    return "/dev/shm" + sharedMemoryName(busName);
}


bool nodeSlotAlive(int fd, std::size_t index)
{
    struct flock query = byteLock(F_WRLCK, static_cast<off_t>(index), 1);
    return ::fcntl(fd, F_OFD_GETLK, &query) != 0 || query.l_type != F_UNLCK;
}

void leaveBusFile(const JoinedBus& joined)
{
    FileLock fileLock(joined.fd.get());
    struct flock release = byteLock(F_UNLCK, static_cast<off_t>(joined.index), 1);
    ::fcntl(joined.fd.get(), F_OFD_SETLK, &release);
    // Last node out removes the bus; a joiner holds the file lock while it takes its node lock,
    // so it either sees the file gone or keeps it.
    if (!anyNodeAlive(joined.fd.get()))
        ::shm_unlink(joined.name.c_str());
}

std::optional<JoinedBus> joinBusFile(std::string_view busName, std::string& error)
{
    if (!isValidBusName(busName)) {
        error = "invalid virtual bus name '" + std::string(busName) +
                "' (letters, digits, '.', '_', '-'; at most 64 characters)";
        return std::nullopt;
    }
    const std::string name = sharedMemoryName(busName);
    const std::string what = "virtual bus '" + std::string(busName) + "': ";
    const std::string path = virtualBusPath(busName);
    // Every refusal names the file, so that the user can look at it (another user's, a full /dev/shm).
    auto systemError = [&](const char* call) {
        error = what + path + ": " + call + ": " + std::strerror(errno);
        return std::nullopt;
    };
    for (;;) {
        // Made by us with 0600, or opened as it is; never through a symbolic link.
        int raw = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (raw < 0 && errno == EEXIST)
            raw = ::shm_open(name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0);
        if (raw < 0 && errno == ENOENT)
            continue; // the last node removed the bus between the two opens
        if (raw < 0 && errno == ELOOP) {
            error = what + path + " is a symbolic link: refused";
            return std::nullopt;
        }
        platform::UniqueFd fd(platform::aboveStandardStreams(raw));
        if (fd.get() < 0)
            return systemError("shm_open");
        struct stat info{};
        if (::fstat(fd.get(), &info) != 0)
            return systemError("fstat");
        // /dev/shm is writable by everybody: a file that another user made or may read or change
        // is somebody else's bus, or a trap.
        if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
            error = what + path + (info.st_uid != ::geteuid()
                                       ? " belongs to uid " + std::to_string(info.st_uid) + ", not to this user"
                                       : std::string(" has mode ") + mode + ", not 0600") +
                    ": refused";
            return std::nullopt;
        }
        FileLock fileLock(fd.get());
        if (::fstat(fd.get(), &info) != 0)
            return systemError("fstat");
        if (info.st_nlink == 0)
            continue; // the last node removed this bus while we opened it: open the new one

        if (!layoutMatches(fd.get(), info.st_size) && anyNodeAlive(fd.get())) {
            // Another layout, or a file shrunk or emptied under its nodes: while they live, it is not ours to remake.
            const bool shrunk = info.st_size == 0 || headerMatches(fd.get());
            error = what + path + (shrunk ? " is in use but was shrunk or emptied under its nodes"
                                          : " is in use by programs with another bus layout");
            return std::nullopt;
        }
        if (!layoutMatches(fd.get(), info.st_size))
            info.st_size = 0; // new, or left by a build with another layout: made afresh
        const bool fresh = info.st_size == 0;
        if (fresh && (::ftruncate(fd.get(), 0) != 0 || ::ftruncate(fd.get(), sizeof(BusMemory)) != 0))
            return systemError("ftruncate");
        void* mapping = ::mmap(nullptr, sizeof(BusMemory), PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
        if (mapping == MAP_FAILED)
            return systemError("mmap");
        auto* bus = static_cast<BusMemory*>(mapping);
        if (fresh && !initialiseBus(*bus, error)) {
            ::munmap(mapping, sizeof(BusMemory));
            return std::nullopt;
        }
        for (std::size_t index = 0; index < kVirtualBusMaxNodes; ++index) {
            struct flock take = byteLock(F_WRLCK, static_cast<off_t>(index), 1);
            if (::fcntl(fd.get(), F_OFD_SETLK, &take) != 0)
                continue;
            NodeRecord& node = bus->nodes[index];
            node.holdsBack.store(0);
            node.lagging.store(0);
            node.cursor.store(bus->published.load());
            const std::uint64_t generation = (node.state.load() >> 1) + 1;
            node.state.store(generation << 1 | 1);
            return JoinedBus{name, path, std::move(fd), bus, index};
        }
        ::munmap(mapping, sizeof(BusMemory));
        error = what + "already has " + std::to_string(kVirtualBusMaxNodes) + " nodes";
        return std::nullopt;
    }
}

} // namespace canl2
