#pragma once
// One open channel: the part every driver shares. It holds the channel's lock, runs the driver
// thread that moves what the driver reads into the FIFO and sets the caller's event, and hands
// the FIFO out one result at a time.

#include "canl2/canl2.h"
#include "canl2/channel_config.h"
#include "canl2/channel_lock.h"
#include "canl2/driver.h"
#include "canl2/receive_fifo.h"

#include <atomic>
#include <memory>
#include <mutex>
#include "canl2/result.h"

#include <string>
#include <thread>

namespace canl2 {

class Channel {
public:
    // Takes the lock, opens the driver.
    static Result open(const ChannelSpec& spec, std::unique_ptr<Channel>& channel);
    ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    Result startFifoMode(const FifoModeConfig& config);
    // code: a read result (> 0), kNothing, or a failure (< 0) with its reason.
    Result read(ReceiveRecord& record);
    Result send(const Frame& frame);
    Result version(VersionInfo& version);
    // Stops reception and gives the channel up; a waiting reader is woken and reads
    // kErrorChannelClosed. Returns the scripted failure of the close, if any.
    int close();
    ChannelCounters counters() const;
    const ChannelSpec& spec() const { return m_spec; }

private:
    Channel(ChannelSpec spec, ChannelLock lock, std::unique_ptr<Driver> driver);
    void receiveLoop();
    void signalReader();
    void closeEventCopy();
    Result closedResult() const;

    const ChannelSpec m_spec;
    ChannelLock m_lock;
    std::unique_ptr<Driver> m_driver; // null once closed
    ReceiveFifo m_fifo;
    int m_eventFd = -1; // our own duplicate of the caller's event; lives as long as the channel
    std::thread m_thread;
    std::atomic<bool> m_fifoMode{false};
    std::atomic<bool> m_closed{false};
    std::atomic<bool> m_driverFailed{false};
    std::string m_driverFailure; // written once, before m_driverFailed is set
    std::mutex m_readMutex;    // one reader at a time, whatever the callers do
    mutable std::mutex m_controlMutex; // fifo-mode start, send, version and counters against close
    std::uint64_t m_lostOnBusAtClose = 0;
    std::uint64_t m_skippedAtClose = 0;
};

} // namespace canl2
