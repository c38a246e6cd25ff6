#include "canl2/channel.h"

#include "canl2/driver_registry.h"
#include "platform/event.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace canl2 {

Result Channel::open(const ChannelSpec& spec, std::unique_ptr<Channel>& channel)
{
    ChannelLock lock;
    std::string error;
    if (const int result = ChannelLock::acquire(spec.name, lock, error); result != 0)
        return Result::failure(result, error);
    auto driver = openDriver(spec, error);
    if (!driver)
        return Result::failure(kErrorDriver, error);
    if (const int failure = driver->opened(); failure != 0)
        return Result::failure(failure, driver->errorText());
    channel.reset(new Channel(spec, std::move(lock), std::move(driver)));
    return Result::done();
}

Channel::Channel(ChannelSpec spec, ChannelLock lock, std::unique_ptr<Driver> driver)
    : m_spec(std::move(spec)), m_lock(std::move(lock)), m_driver(std::move(driver)),
      m_fifo(m_spec.fifoSize, m_spec.noWait ? std::chrono::milliseconds(0) : std::chrono::milliseconds(1000))
{
}

Channel::~Channel()
{
    close();
    closeEventCopy();
}

void Channel::closeEventCopy()
{
    if (m_eventFd >= 0)
        ::close(std::exchange(m_eventFd, -1));
}

Result Channel::startFifoMode(const FifoModeConfig& config)
{
    std::lock_guard control(m_controlMutex);
    if (m_closed.load())
        return closedResult();
    if (m_fifoMode.load())
        return Result::failure(kErrorAlreadyInFifoMode, "channel '" + m_spec.name + "' is already in FIFO mode");
    if (const int failure = m_driver->enteringFifoMode(); failure != 0)
        return Result::failure(failure, m_driver->errorText());
    if (config.event != nullptr) {
        // A duplicate keeps the eventfd alive if the caller closes its event before the
        // channel, so we never signal a descriptor that has since been reused.
        m_eventFd = ::fcntl(config.event->fd(), F_DUPFD_CLOEXEC, 3); // never on a standard stream
        if (m_eventFd < 0)
            return Result::failure(kErrorDriver, std::string("event: ") + std::strerror(errno));
    }
    // In FIFO mode before the thread runs: its first result may wake a reader at once. A channel
    // without the grace time does not hold senders back either.
    if (!m_spec.noWait)
        m_driver->beginReception();
    m_fifoMode.store(true);
    try {
        m_thread = std::thread([this] { receiveLoop(); });
    } catch (const std::system_error& failure) {
        // Out of threads (RLIMIT_NPROC, a cgroup's pids.max, memory): the channel stays open and
        // out of FIFO mode, and the caller learns why. Nothing was read, so nobody was signalled.
        m_fifoMode.store(false);
        closeEventCopy();
        return Result::failure(kErrorDriver, "channel '" + m_spec.name + "': cannot start its driver thread: " +
                                                 failure.code().message());
    }
    return Result::done();
}

void Channel::signalReader()
{
    if (m_eventFd < 0)
        return;
    const std::uint64_t one = 1;
    while (::write(m_eventFd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void Channel::receiveLoop()
{
    ::pthread_setname_np(::pthread_self(), "canl2 receive");
    BusEvent event;
    for (;;) {
        const auto status = m_driver->read(event, -1);
        if (status == ReadStatus::Cancelled)
            break;
        if (status == ReadStatus::Failed) {
            // Results already queued are delivered first; then reads fail.
            m_driverFailure = m_driver->errorText();
            m_driverFailed.store(true);
            signalReader();
            break;
        }
        if (status == ReadStatus::Event && m_fifo.push(event) == ReceiveFifo::Push::QueuedIntoEmpty)
            signalReader();
    }
}

Result Channel::read(ReceiveRecord& record)
{
    if (m_closed.load())
        return closedResult();
    if (!m_fifoMode.load())
        return Result::failure(kErrorNotInFifoMode, "channel '" + m_spec.name + "' is not in FIFO mode");
    std::lock_guard reader(m_readMutex);
    BusEvent event;
    if (!m_fifo.pop(event)) {
        if (!m_driverFailed.load())
            return Result{kNothing, {}};
        return Result::failure(kErrorDriver, m_driverFailure);
    }

    std::memset(&record, 0, sizeof record);
    record.identifier = event.frame.id;
    record.dataLength = event.frame.dlc;
    std::memcpy(record.data, event.frame.data.data(), sizeof record.data);
    record.busState = event.busState;
    record.timeStamp = event.frame.timeStamp;
    // A "nothing" or an error ends the reader's drain; it must still come back for what follows,
    // and the event is only set again when the FIFO goes from empty to non-empty.
    if (event.result <= kNothing && !m_fifo.empty())
        signalReader();
    return Result{event.result, event.result < 0 ? "the driver reported read error " + std::to_string(event.result)
                                                  : std::string()};
}

Result Channel::send(const Frame& frame)
{
    std::lock_guard control(m_controlMutex);
    if (m_closed.load())
        return closedResult();
    if (const int result = m_driver->send(frame); result != 0)
        return Result::failure(result, m_driver->errorText());
    return Result::done();
}

Result Channel::version(VersionInfo& version)
{
    std::lock_guard control(m_controlMutex);
    if (m_closed.load())
        return closedResult();
    if (const int failure = m_driver->version(version); failure != 0)
        return Result::failure(failure, m_driver->errorText());
    return Result::done();
}

Result Channel::closedResult() const
{
    return Result::failure(kErrorChannelClosed, "the channel was closed");
}

int Channel::close()
{
    std::lock_guard control(m_controlMutex);
    if (m_closed.exchange(true))
        return 0;
    m_driver->cancel();
    m_fifo.stopWaiting();
    if (m_thread.joinable())
        m_thread.join();
    // Wake a reader that waits on the event: its next read reports the close.
    signalReader();
    const int failure = m_driver->closing();
    // Leave the bus now: a node that no longer reads must not hold back the senders.
    m_lostOnBusAtClose = m_driver->framesLost();
    m_skippedAtClose = m_driver->framesSkipped();
    m_driver.reset();
    m_lock.release();
    return failure;
}

ChannelCounters Channel::counters() const
{
    ChannelCounters counters = m_fifo.counters();
    std::lock_guard control(m_controlMutex); // the driver goes at the close
    counters.lostOnBus = m_driver ? m_driver->framesLost() : m_lostOnBusAtClose;
    counters.skipped = m_driver ? m_driver->framesSkipped() : m_skippedAtClose;
    return counters;
}

} // namespace canl2
