/*
 * Wraps one Driver opened by one of three factories: joining a virtual bus, opening a SocketCAN
 * interface, or looking a driver up by name; each returns null and leaves the reason in error when
 * no driver opens. send checks identifier and length before the driver sees the frame. receive
 * loops over driver events, recomputing the wait left before each read, and returns only data and
 * remote frames. Failures leave their text in m_error for errorText, so it is only meaningful
 * right after a Failed result.
 */
#include "canl2/bus_node.h"

#include "canl2/driver.h"
#include "canl2/driver_registry.h"
#include "canl2/socketcan_driver.h"
#include "canl2/virtual_bus.h"

#include <chrono>

namespace canl2 {

std::unique_ptr<BusNode> BusNode::openVirtual(std::string_view busName, std::string& error, SenderMode mode)
{
    auto driver = joinVirtualBus(busName, error, mode);
    return driver ? std::make_unique<BusNode>(std::move(driver)) : nullptr;
}

std::unique_ptr<BusNode> BusNode::openSocketCan(std::string_view interfaceName, std::string& error)
{
    ChannelSpec spec;
    spec.driver = "socketcan";
    spec.target = interfaceName;
    auto driver = openSocketCanDriver(spec, error);
    return driver ? std::make_unique<BusNode>(std::move(driver)) : nullptr;
}

std::unique_ptr<BusNode> BusNode::open(std::string_view driverName, std::string_view name, std::string& error)
{
    ChannelSpec spec;
    spec.driver = driverName;
    spec.name = name;
    // The one name given serves as both the channel name and the target of the spec.
    spec.target = name;
    auto driver = openDriver(spec, error);
    return driver ? std::make_unique<BusNode>(std::move(driver)) : nullptr;
}

BusNode::BusNode(std::unique_ptr<Driver> driver) : m_driver(std::move(driver)) {}

BusNode::~BusNode() = default;

NodeStatus BusNode::send(const Frame& frame)
{
    // Standard identifiers have 11 bits and extended ones 29, so id 0x800 fails unless extended is
    // set, and a dlc of 9 fails either way; the driver is never called then.
    if (frame.dlc > 8 || frame.id > (frame.extended ? 0x1FFFFFFFu : 0x7FFu)) {
        m_error = "identifier or length out of range";
        return NodeStatus::Failed;
    }
    if (m_driver->send(frame) != 0) {
        m_error = m_driver->errorText();
        return NodeStatus::Failed;
    }
    return NodeStatus::Ok;
}

NodeStatus BusNode::receive(Frame& frame, int timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    // With a negative timeout the deadline is never read, because wait below stays -1.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    BusEvent event;
    for (;;) {
        // -1 is what reaches the driver for a negative timeout, which the header documents as
        // waiting without limit.
        int wait = -1;
        if (timeoutMs >= 0) {
            // Rounded up: a wait of less than a millisecond that became 0 would make every
            // caller pacing itself with short timeouts spin until its deadline.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            // For example, 0.3 ms left rounds up to 1 ms; once the deadline has passed, 0 makes
            // the driver check once and report TimedOut.
            wait = left > 0 ? static_cast<int>(left) : 0;
        }
        // Each skipped event goes round the loop with a shorter wait, so the total time stays
        // bounded by the one deadline.
        switch (m_driver->read(event, wait)) {
        case ReadStatus::Event:
            if (event.result == kStdData || event.result == kStdRemote || event.result == kExtData ||
                event.result == kExtRemote) {
                frame = event.frame;
                return NodeStatus::Ok;
            }
            // A skipped event leaves frame untouched; only the four frame kinds above are
            // returned.
            break; // acknowledgements of our own frames, error frames, bus states
        case ReadStatus::TimedOut:
            return NodeStatus::TimedOut;
        case ReadStatus::Cancelled:
            m_error = "cancelled";
            return NodeStatus::Failed;
        case ReadStatus::Failed:
            m_error = m_driver->errorText();
            return NodeStatus::Failed;
        }
    }
}

std::uint64_t BusNode::framesLost() const
{
    return m_driver->framesLost();
}

} // namespace canl2
