/*
 * Sends one canlog frame on a canl2 bus, retrying while the bus refuses it, then appends it to the
 * candump log with the wall-clock time taken after the send.
 */
#include "tools/radar_sim/bus_send.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>

namespace radar_sim {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How long a refused send is retried (a full transmit queue drains in far less).
constexpr auto kSendRetryLimit = 1s;

std::int64_t epochMicroseconds()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

// Remote frames carry no data; dlc is the frame's length.
canl2::Frame busFrameOf(const canlog::LogFrame& frame)
{
    canl2::Frame out;
    out.id = frame.id;
    out.extended = frame.extended;
    out.remote = frame.remote;
    out.dlc = frame.length;
    if (!frame.remote)
        out.data = frame.data;
    return out;
}

} // namespace

SendOutcome sendAndLog(canl2::BusNode& bus, const std::string& interfaceName, CandumpLog& log,
                       const canlog::LogFrame& frame)
{
    SendOutcome outcome;
    const canl2::Frame busFrame = busFrameOf(frame);
    // The backoff doubles from 1 ms up to a 50 ms cap, waiting 1, 2, 4, 8, 16, 32, 50, 50 … ms
    // until a second has passed since the first try.
    const auto giveUp = Clock::now() + kSendRetryLimit;
    auto backoff = 1ms;
    while (bus.send(busFrame) != canl2::NodeStatus::Ok) {
        if (Clock::now() >= giveUp) {
            outcome.error = "cannot send on " + interfaceName + ": " + bus.errorText();
            return outcome;
        }
        std::this_thread::sleep_for(backoff);
        backoff = std::min(backoff * 2, std::chrono::milliseconds(50));
    }
    outcome.sent = true;
    // A failed write closes the log and reports the close's error text. `sent` stays true because
    // the frame did go out.
    if (log.isOpen() && !log.write(epochMicroseconds(), interfaceName, frame)) {
        std::string error;
        log.close(error);
        outcome.error = "cannot write the log: " + error;
    }
    return outcome;
}

} // namespace radar_sim
