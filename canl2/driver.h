#pragma once
// What a CAN driver does, and no more: open (its factory), read what arrives on the bus, send,
// close (its destructor). Everything a channel adds on top — FIFO, counters, event, lock,
// time stamps for results that carry none — lives once in channel.cpp.

#include "canl2/frame.h"
#include "canl2/canl2.h"

#include <cstdint>
#include <string>

namespace canl2 {

// One thing read from the bus, already sorted into the CANL2_read_ac result it becomes.
struct BusEvent {
    int result = kNothing; // canl2::k... from canl2.h; scripted drivers may give any value
    Frame frame;           // identifier, flags, data; timeStamp is set by the driver
    int busState = 0;      // with kBusStateChange
};

// The result a frame becomes: received (1, 2, 9, 12) or the acknowledgement of our own (3, 8, 10, 11).
int resultForFrame(const Frame& frame, bool ownFrameAcknowledged);

enum class ReadStatus {
    Event,     // event filled
    TimedOut,  // nothing within the time-out
    Cancelled, // cancel() was called
    Failed,    // the driver can read no more; errorText() says why
};

struct VersionInfo {
    std::uint32_t software = 210; // 2.10
    std::uint32_t firmware = 100; // 1.00
    std::uint32_t hardware = 0x0100;
    std::uint32_t fifth = 0;
    std::uint32_t chip = 1000;    // reported as an SJA1000-class controller
};

class Driver {
public:
    virtual ~Driver() = default;

    // Waits up to timeoutMs (negative: no limit) for the next event.
    virtual ReadStatus read(BusEvent& event, int timeoutMs) = 0;
    // 0 or a canl2::kError... value.
    virtual int send(const Frame& frame) = 0;
    // Makes a read that waits, or the next one, return Cancelled. Any thread may call it.
    virtual void cancel() = 0;

    // A channel starts reading: from now on the driver may hold back senders while it is behind.
    virtual void beginReception() {}
    // Frames the driver lost before they reached us (bus overruns).
    virtual std::uint64_t framesLost() const { return 0; }
    // Frames the driver received but cannot hand on as results (CAN FD frames).
    virtual std::uint64_t framesSkipped() const { return 0; }
    // The steps of a channel's life a driver may refuse, each with 0 or a canl2::kError... value and
    // errorText() saying why: right after it was made (the channel's open), when the channel goes into
    // FIFO mode, asked for its version, and at the close (the channel closes all the same).
    virtual int opened() { return 0; }
    virtual int enteringFifoMode() { return 0; }
    virtual int version(VersionInfo& version)
    {
        version = {};
        return 0;
    }
    virtual int closing() { return 0; }

    const std::string& errorText() const { return m_error; }

protected:
    std::string m_error;
};

} // namespace canl2
