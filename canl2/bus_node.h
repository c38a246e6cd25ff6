#pragma once
// A plain node on a CAN bus, without a channel: no lock, no FIFO, no event. The sensor
// simulator and the benchmarks use it to join a virtual bus or a SocketCAN interface.

#include "canl2/frame.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace canl2 {

class Driver;

// Whether this node's sends wait for a channel of the virtual bus that has fallen a whole ring
// behind (the bus's normal behaviour, which keeps tests deterministic), or never wait, as on a
// real bus, where a reader that falls behind loses frames and counts them. SocketCAN never waits.
enum class SenderMode {
    WaitsForChannels,
    NeverWaits,
};

enum class NodeStatus {
    Ok,
    TimedOut, // receive only: nothing came in time
    Failed,   // see errorText()
};

class BusNode {
public:
    // Joins the named virtual bus; the bus is made on first use.
    static std::unique_ptr<BusNode> openVirtual(std::string_view busName, std::string& error,
                                                SenderMode mode = SenderMode::WaitsForChannels);
    // Opens a raw socket on a SocketCAN interface (e.g. "can0", "vcan0").
    static std::unique_ptr<BusNode> openSocketCan(std::string_view interfaceName, std::string& error);
    // By driver name: "virtual" or "socketcan". An unknown driver is an error that names it.
    static std::unique_ptr<BusNode> open(std::string_view driver, std::string_view name, std::string& error);

    explicit BusNode(std::unique_ptr<Driver> driver);
    ~BusNode();
    BusNode(const BusNode&) = delete;
    BusNode& operator=(const BusNode&) = delete;

    NodeStatus send(const Frame& frame);
    // Waits for the next frame of another node; timeoutMs < 0 waits without limit.
    // Error frames and the echo of our own frames are skipped.
    NodeStatus receive(Frame& frame, int timeoutMs);
    const std::string& errorText() const { return m_error; }
    // Frames this node missed because it read too slowly (virtual bus overruns).
    std::uint64_t framesLost() const;

private:
    std::unique_ptr<Driver> m_driver;
    std::string m_error;
};

} // namespace canl2
