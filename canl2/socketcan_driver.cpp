#include "canl2/socketcan_driver.h"

#include "canl2/socketcan_frames.h"
#include "canl2/time_stamp.h"
#include "platform/std_streams.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fstream>
#include <linux/can/raw.h>
#include <net/if_arp.h>
#include <net/if.h> // before any linux/ header that pulls in linux/if.h
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace canl2 {
namespace {

constexpr int kReceiveBufferBytes = 1 << 20;

bool isCanInterface(int probe, const char* name)
{
    if (probe >= 0) {
        ifreq request{};
        std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
        if (::ioctl(probe, SIOCGIFHWADDR, &request) == 0)
            return request.ifr_hwaddr.sa_family == ARPHRD_CAN;
    }
    // Without a socket to ask through, the link type is also in sysfs.
    std::ifstream type(std::string("/sys/class/net/") + name + "/type");
    int linkType = 0;
    return type >> linkType && linkType == ARPHRD_CAN;
}

std::string systemError(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

class SocketCanDriver final : public Driver {
public:
    SocketCanDriver(int socket, int cancelFd) : m_socket(socket), m_cancelFd(cancelFd) {}
    ~SocketCanDriver() override
    {
        ::close(m_socket);
        ::close(m_cancelFd);
    }

    ReadStatus read(BusEvent& event, int timeoutMs) override
    {
        if (!m_pending.empty()) {
            event = m_pending.front();
            m_pending.pop_front();
            return ReadStatus::Event;
        }
        for (;;) {
            if (m_cancelled.load(std::memory_order_relaxed))
                return ReadStatus::Cancelled;
            // Room for a CAN FD frame: on an FD interface the kernel hands us those too, and a
            // frame larger than the buffer would be cut, not refused.
            canfd_frame raw{};
            iovec data{&raw, sizeof raw};
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(std::uint32_t))];
            msghdr message{};
            message.msg_iov = &data;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            // Take what waits first; poll only when the queue is empty.
            const ssize_t n = ::recvmsg(m_socket, &message, MSG_DONTWAIT);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EAGAIN) {
                pollfd fds[2] = {{m_socket, POLLIN, 0}, {m_cancelFd, POLLIN, 0}};
                const int ready = ::poll(fds, 2, timeoutMs);
                if (ready < 0 && errno != EINTR) {
                    m_error = systemError("poll");
                    return ReadStatus::Failed;
                }
                if (ready == 0)
                    return ReadStatus::TimedOut;
                continue;
            }
            if (n < 0) {
                m_error = systemError("SocketCAN receive");
                return ReadStatus::Failed;
            }
            noteSocketDrops(message);
            if (n != static_cast<ssize_t>(CAN_MTU)) {
                // A CAN FD frame: our channels carry classical frames only.
                m_framesSkipped.fetch_add(1, std::memory_order_relaxed);
                continue;
            }
            can_frame classic{};
            std::memcpy(&classic, &raw, sizeof classic);
            BusEvent events[2];
            const auto count = eventsFromCanFrame(classic, (message.msg_flags & MSG_CONFIRM) != 0, microsecondsNow(), events);
            if (count == 0)
                continue;
            event = events[0];
            for (std::size_t i = 1; i < count; ++i)
                m_pending.push_back(events[i]);
            return ReadStatus::Event;
        }
    }

    int send(const Frame& frame) override
    {
        const can_frame raw = toCanFrame(frame);
        ssize_t n;
        while ((n = ::write(m_socket, &raw, sizeof raw)) < 0 && errno == EINTR) {
        }
        if (n != static_cast<ssize_t>(sizeof raw)) {
            m_error = systemError("SocketCAN send");
            return kErrorDriver;
        }
        return 0;
    }

    void cancel() override
    {
        m_cancelled.store(true);
        const std::uint64_t one = 1;
        while (::write(m_cancelFd, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }

    std::uint64_t framesLost() const override { return m_socketDrops.load(std::memory_order_relaxed); }
    std::uint64_t framesSkipped() const override { return m_framesSkipped.load(std::memory_order_relaxed); }

private:
    // The kernel tells with every frame how many it dropped so far because our socket's
    // receive queue was full (SO_RXQ_OVFL).
    void noteSocketDrops(msghdr& message)
    {
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL) {
                std::uint32_t drops = 0;
                std::memcpy(&drops, CMSG_DATA(c), sizeof drops);
                m_socketDrops.store(drops, std::memory_order_relaxed);
            }
        }
    }

    int m_socket;
    int m_cancelFd;
    std::deque<BusEvent> m_pending; // the second result of an error frame
    std::atomic<std::uint64_t> m_socketDrops{0};
    std::atomic<std::uint64_t> m_framesSkipped{0};
    std::atomic<bool> m_cancelled{false};
};

} // namespace

std::vector<std::string> listSocketCanInterfaces()
{
    std::vector<std::string> names;
    struct if_nameindex* interfaces = ::if_nameindex();
    if (interfaces == nullptr)
        return names;
    const int probe = platform::aboveStandardStreams(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    for (auto* entry = interfaces; entry->if_index != 0; ++entry)
        if (isCanInterface(probe, entry->if_name))
            names.emplace_back(entry->if_name);
    if (probe >= 0)
        ::close(probe);
    ::if_freenameindex(interfaces);
    return names;
}

std::unique_ptr<Driver> openSocketCanDriver(const ChannelSpec& spec, std::string& error)
{
    const unsigned index = ::if_nametoindex(spec.target.c_str());
    if (index == 0) {
        error = "SocketCAN interface '" + spec.target + "': " + std::strerror(errno);
        return nullptr;
    }
    const int fd = platform::aboveStandardStreams(::socket(PF_CAN, SOCK_RAW | SOCK_CLOEXEC, CAN_RAW));
    if (fd < 0) {
        error = systemError("SocketCAN socket for '" + spec.target + "'");
        return nullptr;
    }
    const int on = 1;
    const can_err_mask_t allErrors = CAN_ERR_MASK;
    sockaddr_can address{};
    address.can_family = AF_CAN;
    address.can_ifindex = static_cast<int>(index);
    if (::setsockopt(fd, SOL_CAN_RAW, CAN_RAW_RECV_OWN_MSGS, &on, sizeof on) != 0 ||
        ::setsockopt(fd, SOL_CAN_RAW, CAN_RAW_ERR_FILTER, &allErrors, sizeof allErrors) != 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on) != 0 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        error = systemError("SocketCAN set-up of '" + spec.target + "'");
        ::close(fd);
        return nullptr;
    }
    // CAN FD frames are taken in to be counted and skipped; a kernel without CAN FD has none.
    (void)::setsockopt(fd, SOL_CAN_RAW, CAN_RAW_FD_FRAMES, &on, sizeof on);
    // A receive queue for a few hundred milliseconds of a full bus, so that a receive thread
    // held back a while by a busy machine loses nothing. Beyond the system's limit only with
    // CAP_NET_ADMIN; otherwise the kernel caps the size at that limit.
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &kReceiveBufferBytes, sizeof kReceiveBufferBytes) != 0)
        (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kReceiveBufferBytes, sizeof kReceiveBufferBytes);
    const int cancelFd = platform::aboveStandardStreams(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (cancelFd < 0) {
        error = systemError("eventfd");
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<SocketCanDriver>(fd, cancelFd);
}

} // namespace canl2
