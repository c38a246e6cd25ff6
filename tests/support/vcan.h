#pragma once
// The kernel's virtual CAN interfaces, for the tests that need SocketCAN: which one a test may
// use and why none can be used here, and an interface of a test's own that it may take down.
// Only interfaces named vcan* are used, so that no test traffic reaches a real bus.

#include <cstddef>
#include <string>

struct VcanChoice {
    std::string name;       // empty when none can be used
    std::string skipReason; // why, when none can be used
};

// The first vcan interface that is up; with canFd, the first one that carries CAN FD (mtu 72).
VcanChoice findVcan(bool canFd = false);

// How many receive filters of CAN sockets the kernel holds for the interface (all its lists in
// /proc/net/can). It grows when a program such as candump has opened the interface.
std::size_t canReceiversOn(const std::string& interfaceName);

// A vcan interface made for one test (needs CAP_NET_ADMIN), up from the start, removed at the
// end. Its name does not begin with "vcan", so findVcan never hands it to another test.
class OwnVcan {
public:
    OwnVcan();
    ~OwnVcan();
    OwnVcan(const OwnVcan&) = delete;
    OwnVcan& operator=(const OwnVcan&) = delete;

    // Why it could not be made, or empty.
    const std::string& error() const { return m_error; }
    const std::string& name() const { return m_name; }
    // ip link set NAME up / down; false with error() set when it fails.
    bool setUp(bool up);

private:
    std::string m_name;
    std::string m_error;
    bool m_made = false;
};
