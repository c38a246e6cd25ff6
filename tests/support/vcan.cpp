/*
 * Finds a usable vcan interface through sysfs and counts CAN receive filters from procfs. It also
 * makes, raises, lowers and removes a test's own vcan interface. LinkRequest builds one rtnetlink
 * message in a growing buffer: the header, an ifinfomsg, then attributes in the order added, with
 * a nest closed by endNest after its children. OwnVcan's constructor sends RTM_NEWLINK and records
 * success; only then does the destructor look the index up and send RTM_DELLINK.
 */
#include "vcan.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <net/if.h> // before any linux/ header that pulls in linux/if.h
#include <net/if_arp.h>
#include <linux/can.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

long sysfsNumber(const std::string& interfaceName, const char* attribute)
{
    std::ifstream file("/sys/class/net/" + interfaceName + "/" + attribute);
    std::string text;
    file >> text;
    // A missing or empty file gives -1; base 0 reads decimal and 0x-prefixed values alike.
    return text.empty() ? -1 : std::stol(text, nullptr, 0);
}

bool kernelHasCan()
{
    // Opening a raw CAN socket is the probe: it fails when the kernel lacks the CAN protocol
    // family.
    const int probe = ::socket(PF_CAN, SOCK_RAW, CAN_RAW);
    if (probe < 0)
        return false;
    ::close(probe);
    return true;
}

// One rtnetlink request with an acknowledgement; the attributes follow the ifinfomsg.
class LinkRequest {
public:
    LinkRequest(std::uint16_t type, std::uint16_t flags)
    {
        // resize zero-fills, so every ifinfomsg field the caller leaves unset goes out as zero.
        m_buffer.resize(NLMSG_SPACE(sizeof(ifinfomsg)));
        auto* header = reinterpret_cast<nlmsghdr*>(m_buffer.data());
        header->nlmsg_type = type;
        header->nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK | flags;
        header->nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg));
    }
    ifinfomsg& info() { return *static_cast<ifinfomsg*>(NLMSG_DATA(m_buffer.data())); }
    // Returns the attribute's offset, for nesting.
    std::size_t add(std::uint16_t type, const void* data, std::size_t size)
    {
        // An offset is returned rather than a pointer because the resize below may move the
        // buffer.
        const std::size_t offset = m_buffer.size();
        // RTA_SPACE pads to four bytes while rta_len keeps the unpadded length: a 6-byte name
        // takes 12 bytes with rta_len 10.
        m_buffer.resize(offset + RTA_SPACE(size));
        auto* attribute = reinterpret_cast<rtattr*>(m_buffer.data() + offset);
        attribute->rta_type = type;
        attribute->rta_len = RTA_LENGTH(size);
        // A nest opener passes no data; its length is fixed later by endNest.
        if (size > 0)
            std::memcpy(RTA_DATA(attribute), data, size);
        header().nlmsg_len = m_buffer.size();
        return offset;
    }
    void endNest(std::size_t offset)
    {
        // The nest's length covers its own header and every attribute added after it.
        reinterpret_cast<rtattr*>(m_buffer.data() + offset)->rta_len = m_buffer.size() - offset;
    }
    bool send(std::string& error)
    {
        const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
        if (fd < 0) {
            error = std::string("netlink socket: ") + std::strerror(errno);
            return false;
        }
        // A zeroed address, with pid 0, sends to the kernel.
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        bool ok = ::sendto(fd, m_buffer.data(), m_buffer.size(), 0, reinterpret_cast<sockaddr*>(&kernel),
                           sizeof kernel) == static_cast<ssize_t>(m_buffer.size());
        if (!ok)
            error = std::string("netlink send: ") + std::strerror(errno);
        char answer[4096];
        // NLM_F_ACK makes the kernel answer with an NLMSG_ERROR message, whose error is 0 on
        // success.
        const ssize_t n = ok ? ::recv(fd, answer, sizeof answer, 0) : -1;
        // A reply shorter than a header plus nlmsgerr counts as a protocol error.
        if (ok && n < static_cast<ssize_t>(NLMSG_LENGTH(sizeof(nlmsgerr)))) {
            error = std::string("netlink answer: ") + std::strerror(n < 0 ? errno : EPROTO);
            ok = false;
        }
        if (ok) {
            const auto* reply = reinterpret_cast<nlmsghdr*>(answer);
            const auto* result = static_cast<const nlmsgerr*>(NLMSG_DATA(reply));
            if (reply->nlmsg_type == NLMSG_ERROR && result->error != 0) {
                // The kernel reports a negative errno, hence the change of sign.
                error = std::strerror(-result->error);
                ok = false;
            }
        }
        ::close(fd);
        return ok;
    }

private:
    nlmsghdr& header() { return *reinterpret_cast<nlmsghdr*>(m_buffer.data()); }
    std::vector<char> m_buffer;
};

} // namespace

VcanChoice findVcan(bool canFd)
{
    if (!kernelHasCan())
        return {"", "the kernel has no CAN support"};
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/sys/class/net", ignored))
        names.push_back(entry.path().filename().string());
    // Sorting makes the choice stable, since directory order is unspecified.
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        // Only names beginning with "vcan" whose link type is CAN qualify.
        if (name.rfind("vcan", 0) != 0 || sysfsNumber(name, "type") != ARPHRD_CAN)
            continue;
        if ((sysfsNumber(name, "flags") & IFF_UP) == 0)
            continue;
        if (canFd && sysfsNumber(name, "mtu") != static_cast<long>(CANFD_MTU))
            continue;
        return {name, ""};
    }
    return {"", canFd ? "no vcan interface with CAN FD is up (ip link add vcan1 type vcan; ip link set vcan1 mtu 72 up)"
                      : "no vcan interface is up (ip link add vcan0 type vcan; ip link set vcan0 up)"};
}

std::size_t canReceiversOn(const std::string& interfaceName)
{
    std::size_t count = 0;
    // Counts, across every list, the lines whose first field is the interface name.
    for (const char* list : {"all", "fil", "inv", "sff", "eff", "err"}) {
        std::ifstream file(std::string("/proc/net/can/rcvlist_") + list);
        std::string line;
        while (std::getline(file, line)) {
            std::istringstream fields(line);
            std::string device;
            // The bool adds 1 on a match and 0 otherwise.
            count += fields >> device && device == interfaceName;
        }
    }
    return count;
}

// The pid modulo a million keeps the name short: "kvtest" plus at most six digits is 12
// characters, under IFNAMSIZ.
OwnVcan::OwnVcan() : m_name("kvtest" + std::to_string(::getpid() % 1000000))
{
    if (!kernelHasCan()) {
        m_error = "the kernel has no CAN support";
        return;
    }
    // NLM_F_EXCL makes creation fail when the name already exists; m_made then stays false, so the
    // destructor leaves that interface alone.
    LinkRequest request(RTM_NEWLINK, NLM_F_CREATE | NLM_F_EXCL);
    request.info().ifi_family = AF_UNSPEC;
    // ifi_change is the mask of flags to apply, here IFF_UP only.
    request.info().ifi_flags = IFF_UP;
    request.info().ifi_change = IFF_UP;
    // The name is sent with its terminating NUL.
    request.add(IFLA_IFNAME, m_name.c_str(), m_name.size() + 1);
    const auto linkInfo = request.add(IFLA_LINKINFO, nullptr, 0);
    // The kind goes inside IFLA_LINKINFO as four bytes, without a NUL.
    request.add(IFLA_INFO_KIND, "vcan", 4);
    request.endNest(linkInfo);
    std::string error;
    if (!request.send(error)) {
        m_error = "cannot make the vcan interface " + m_name + ": " + error;
        return;
    }
    m_made = true;
}

OwnVcan::~OwnVcan()
{
    if (!m_made)
        return;
    // The index is looked up again; 0 means the interface is already gone.
    const unsigned index = ::if_nametoindex(m_name.c_str());
    if (index == 0)
        return;
    LinkRequest request(RTM_DELLINK, 0);
    request.info().ifi_family = AF_UNSPEC;
    request.info().ifi_index = static_cast<int>(index);
    std::string ignored;
    // A failure here is ignored, since a destructor has no way to report it.
    request.send(ignored);
}

bool OwnVcan::setUp(bool up)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    // The request is zeroed and at most IFNAMSIZ-1 bytes are copied, so the name stays
    // NUL-terminated.
    std::strncpy(request.ifr_name, m_name.c_str(), IFNAMSIZ - 1);
    bool ok = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (ok) {
        // The current flags are read first and only IFF_UP is changed, which keeps the others.
        request.ifr_flags = static_cast<short>(up ? request.ifr_flags | IFF_UP : request.ifr_flags & ~IFF_UP);
        ok = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    if (!ok)
        m_error = "ip link set " + m_name + (up ? " up: " : " down: ") + std::strerror(errno);
    if (fd >= 0)
        ::close(fd);
    return ok;
}
