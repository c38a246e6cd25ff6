#include "platform/local_pipe.h"

#include "platform/unique_fd.h"

#include <chrono>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {
namespace {

constexpr int kBacklog = 4;        // clients that may wait for the server to take them
constexpr int kWriteSliceMs = 100; // a blocked write looks this often whether it was disconnected
constexpr int kAcceptBackoffMs = 100; // after a failing accept (out of descriptors), before the next

struct SocketAddress {
    sockaddr_un address{};
    socklen_t length = 0;
};

int abstractAddress(const std::string& name, SocketAddress& out)
{
    const std::string path = localPipeAddress(name);
    if (path.size() + 1 > sizeof out.address.sun_path)
        return ENAMETOOLONG;
    out.address.sun_family = AF_UNIX;
    out.address.sun_path[0] = '\0'; // abstract namespace: no file, gone with the process
    std::memcpy(out.address.sun_path + 1, path.data(), path.size());
    out.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
    return 0;
}

int brokenIfReset(int error)
{
    return error == ECONNRESET ? kPipeBroken : error;
}

// The peer's credentials; pid 0 when they cannot be read (never our own process then).
ucred peerOf(int fd)
{
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0)
        peer = ucred{};
    return peer;
}

int pollFor(int fd, short events, int timeoutMs)
{
    pollfd p{fd, events, 0};
    int n;
    while ((n = ::poll(&p, 1, timeoutMs)) < 0 && errno == EINTR) {
    }
    return n;
}

} // namespace

std::string localPipeAddress(const std::string& name)
{
    return "kelvanore/" + std::to_string(::getpid()) + "/" + name;
}

// ---- server ----

LocalPipeServer::LocalPipeServer() = default;

LocalPipeServer::~LocalPipeServer()
{
    close();
}

void LocalPipeServer::setRefusalHandler(RefusalHandler handler)
{
    std::lock_guard lock(m_lock);
    m_onRefused = std::move(handler);
}

int LocalPipeServer::create(const std::string& name)
{
    close();
    SocketAddress address;
    if (int error = abstractAddress(name, address))
        return error;
    auto listener = std::make_shared<UniqueFd>(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener->valid())
        return errno;
    if (::bind(listener->get(), reinterpret_cast<const sockaddr*>(&address.address), address.length) != 0)
        return errno;
    if (::listen(listener->get(), kBacklog) != 0)
        return errno;
    auto wake = std::make_shared<UniqueFd>(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake->valid())
        return errno;
    std::lock_guard lock(m_lock);
    m_listener = std::move(listener);
    m_wake = std::move(wake);
    m_closing = false;
    return 0;
}

// The watcher starts with the first connect: until then nobody takes a client anyway. Without a
// thread to spare the pipe still works: peers of other processes are then refused when the
// server next takes a client, as the first of its queue.
void LocalPipeServer::startWatcher()
{
    std::shared_ptr<UniqueFd> listener;
    {
        std::lock_guard lock(m_lock);
        if (!m_listener || m_closing || m_watcher.joinable())
            return;
        listener = m_listener;
    }
    m_watcher.start("PipeWatcher", [this, listener] { watch(listener); });
}

int LocalPipeServer::takePeers()
{
    int failure = 0;
    while (m_waiting.size() < static_cast<std::size_t>(kBacklog)) {
        UniqueFd peer(::accept4(m_listener->get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!peer) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            failure = errno == EAGAIN ? 0 : errno;
            break;
        }
        const ucred credentials = peerOf(peer.get());
        if (credentials.pid != ::getpid()) {
            // Closed here: the peer sees its pipe broken at once.
            ++m_refused;
            m_unreported.push_back({credentials.pid, credentials.uid});
            continue;
        }
        m_waiting.push_back(std::make_shared<UniqueFd>(std::move(peer)));
    }
    if (!m_unreported.empty())
        wakeWatcher();
    return failure;
}

int LocalPipeServer::acceptOwnPeers()
{
    if (m_connection)
        return 0;
    if (!m_listener || !m_connectPending)
        return kPipeNotConnected;
    const int failure = takePeers();
    if (m_waiting.empty())
        return failure != 0 ? failure : kPipeNotConnected;
    m_connection = std::move(m_waiting.front());
    m_waiting.pop_front();
    m_connectPending = false;
    wakeWatcher(); // connected: from now on the watcher takes whoever else knocks
    return 0;
}

void LocalPipeServer::wakeWatcher()
{
    const std::uint64_t one = 1;
    if (m_wake)
        while (::write(m_wake->get(), &one, sizeof one) < 0 && errno == EINTR) {
        }
}

// The watcher thread: while a connect is pending it takes the first own client as the
// connection; while one is connected it takes every further peer off the listener's queue.
// Either way peers of other processes are refused at once, and the handler hears of each
// refusal (outside the lock).
void LocalPipeServer::watch(const std::shared_ptr<UniqueFd>& listener)
{
    bool backOff = false;
    for (;;) {
        std::vector<RefusedPeer> refused;
        RefusalHandler handler;
        bool watching = false;
        bool closing = false;
        std::shared_ptr<UniqueFd> wake;
        {
            std::lock_guard lock(m_lock);
            closing = m_closing;
            const auto roomForPeers = [&] { return m_waiting.size() < static_cast<std::size_t>(kBacklog); };
            // Connected, or a connect pending: nobody else may look at the queue for long.
            watching = !closing && !backOff && (m_connection || m_connectPending) && roomForPeers();
            if (watching && m_connection)
                backOff = takePeers() != 0;
            else if (watching) {
                const int result = acceptOwnPeers();
                backOff = result != 0 && result != kPipeNotConnected;
            }
            watching = watching && !backOff && roomForPeers();
            refused.swap(m_unreported);
            handler = m_onRefused;
            wake = m_wake;
        }
        if (handler)
            for (const RefusedPeer& peer : refused)
                handler(peer);
        if (closing)
            return;
        pollfd p[2] = {{listener->get(), static_cast<short>(watching ? POLLIN : 0), 0}, {wake->get(), POLLIN, 0}};
        while (::poll(p, 2, backOff ? kAcceptBackoffMs : -1) < 0 && errno == EINTR) {
        }
        backOff = false;
        std::uint64_t count = 0;
        if (p[1].revents & POLLIN)
            while (::read(wake->get(), &count, sizeof count) < 0 && errno == EINTR) {
            }
    }
}

void LocalPipeServer::stopWatcher()
{
    {
        std::lock_guard lock(m_lock);
        m_closing = true;
        wakeWatcher();
    }
    m_watcher.join();
}

int LocalPipeServer::beginConnect()
{
    startWatcher();
    std::lock_guard lock(m_lock);
    if (!m_listener)
        return EBADF;
    m_connectPending = !m_connection;
    wakeWatcher(); // a connect pending: the watcher takes the client when it comes
    const int error = acceptOwnPeers();
    return error == kPipeNotConnected ? 0 : error;
}

int LocalPipeServer::completeConnect(int timeoutMs)
{
    startWatcher();
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        std::shared_ptr<UniqueFd> listener;
        {
            std::lock_guard lock(m_lock);
            if (!m_listener)
                return EBADF;
            if (!m_connection)
                m_connectPending = true;
            const int error = acceptOwnPeers();
            if (error != kPipeNotConnected)
                return error;
            listener = m_listener;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || pollFor(listener->get(), POLLIN, static_cast<int>(left)) <= 0)
            return kPipeNotConnected;
    }
}

bool LocalPipeServer::connected() const
{
    std::lock_guard lock(m_lock);
    return m_connection != nullptr;
}

int LocalPipeServer::disconnect()
{
    std::shared_ptr<UniqueFd> connection;
    {
        std::lock_guard lock(m_lock);
        connection = std::move(m_connection);
        m_connectPending = false;
    }
    if (!connection)
        return kPipeNotConnected;
    // Wakes a write or a client read in progress; the descriptor closes with the last user.
    ::shutdown(connection->get(), SHUT_RDWR);
    std::lock_guard lock(m_lock);
    wakeWatcher(); // not connected: peers wait for the next connect again
    return 0;
}

int LocalPipeServer::write(const void* data, std::size_t size)
{
    if (size == 0)
        return EINVAL; // an empty message would read as the end of the connection
    std::shared_ptr<UniqueFd> connection;
    {
        std::lock_guard lock(m_lock);
        if (int error = acceptOwnPeers())
            return error;
        connection = m_connection;
    }
    for (;;) {
        if (::send(connection->get(), data, size, MSG_NOSIGNAL | MSG_DONTWAIT) >= 0)
            return 0;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN)
            return brokenIfReset(errno);
        // The client's queue is full: wait for room, but give up once disconnected.
        pollFor(connection->get(), POLLOUT, kWriteSliceMs);
        std::lock_guard lock(m_lock);
        if (m_connection != connection)
            return kPipeBroken;
    }
}

void LocalPipeServer::close()
{
    disconnect();
    stopWatcher();
    std::lock_guard lock(m_lock);
    m_listener.reset();
    m_waiting.clear();
    m_wake.reset();
    m_connectPending = false;
}

bool LocalPipeServer::valid() const
{
    std::lock_guard lock(m_lock);
    return m_listener != nullptr;
}

unsigned LocalPipeServer::refusedPeers() const
{
    std::lock_guard lock(m_lock);
    return m_refused;
}

// ---- client ----

LocalPipeClient::LocalPipeClient() = default;

LocalPipeClient::~LocalPipeClient()
{
    close();
}

int LocalPipeClient::open(const std::string& name, int waitMs)
{
    close();
    SocketAddress address;
    if (int error = abstractAddress(name, address))
        return error;
    const int type = SOCK_SEQPACKET | SOCK_CLOEXEC | (waitMs == 0 ? SOCK_NONBLOCK : 0);
    auto connection = std::make_shared<UniqueFd>(::socket(AF_UNIX, type, 0));
    if (!connection->valid())
        return errno;
    const int fd = connection->get();

    // A connect finds no free instance while the server's queue is full; it then waits up
    // to the send time-out.
    if (waitMs > 0) {
        timeval wait{waitMs / 1000, (waitMs % 1000) * 1000};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    }
    int result;
    while ((result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address.address), address.length)) != 0 &&
           errno == EINTR) {
    }
    if (result != 0)
        return errno == EINPROGRESS ? kPipeBusy : errno;
    if (waitMs > 0) {
        timeval none{};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
    }
    if (waitMs == 0)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);

    std::lock_guard lock(m_lock);
    m_connection = std::move(connection);
    return 0;
}

std::shared_ptr<UniqueFd> LocalPipeClient::connection() const
{
    std::lock_guard lock(m_lock);
    return m_connection;
}

int LocalPipeClient::read(void* buffer, std::size_t size, std::size_t& received)
{
    received = 0;
    const auto connection = this->connection();
    if (!connection)
        return kPipeBroken;
    ssize_t n;
    // MSG_TRUNC makes recv tell the whole message's length.
    while ((n = ::recv(connection->get(), buffer, size, MSG_TRUNC)) < 0 && errno == EINTR) {
    }
    if (n < 0)
        return brokenIfReset(errno);
    if (n == 0)
        return kPipeBroken; // messages are never empty: this is the end of the connection
    if (static_cast<std::size_t>(n) > size) {
        received = size;
        return kMoreData;
    }
    received = static_cast<std::size_t>(n);
    return 0;
}

void LocalPipeClient::close()
{
    std::shared_ptr<UniqueFd> connection;
    {
        std::lock_guard lock(m_lock);
        connection = std::move(m_connection);
    }
    if (connection)
        ::shutdown(connection->get(), SHUT_RDWR);
}

bool LocalPipeClient::valid() const
{
    return connection() != nullptr;
}

} // namespace platform
