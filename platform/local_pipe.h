#pragma once
// Local message pipe between the threads of one process, in message mode: every write is
// one message and every read takes one whole message (Unix SOCK_SEQPACKET).
//
// A pipe name is made unique per process (the abstract socket name carries the pid) and
// the server accepts only peers of its own process (SO_PEERCRED): messages on these pipes
// carry raw addresses, so no other process, nor a second instance of a program, may ever
// connect. Peers of another process are refused and closed at once, also while a client is
// connected: a watcher thread of the server takes them off the queue, and tells the refusal
// handler of each.
//
// Results are 0 or the system's errno value. Notable ones:
//   kPipeMissing (ECONNREFUSED)  no server of that name in this process
//   kPipeBusy (EAGAIN)           no free instance within the wait
//   kPipeNotConnected (ENOTCONN) the server has no client (yet)
//   kPipeBroken (EPIPE)          the other end disconnected or was closed
//   kMoreData (EMSGSIZE)         the message was longer than the buffer; the rest is lost
//
// Threads: one thread may block in write()/read() while the owner's thread disconnects,
// shuts down or closes the same object; the blocked call then returns kPipeBroken and the
// descriptor is released only after it has returned.

#include <cerrno>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

#include "platform/thread.h"

namespace platform {

inline constexpr int kPipeMissing = ECONNREFUSED;
inline constexpr int kPipeBusy = EAGAIN;
inline constexpr int kPipeNotConnected = ENOTCONN;
inline constexpr int kPipeBroken = EPIPE;
inline constexpr int kMoreData = EMSGSIZE;

class UniqueFd;

// The abstract socket name (without the leading NUL) that `name` has in this process.
std::string localPipeAddress(const std::string& name);

// A process that connected to a pipe of another process and was refused.
struct RefusedPeer {
    pid_t pid = 0;
    uid_t uid = 0;
};

class LocalPipeServer {
public:
    // Runs on the server's watcher thread, once per refused peer, after it was closed.
    using RefusalHandler = std::function<void(const RefusedPeer&)>;

    LocalPipeServer();
    ~LocalPipeServer();
    LocalPipeServer(const LocalPipeServer&) = delete;
    LocalPipeServer& operator=(const LocalPipeServer&) = delete;

    // Set before create(): who hears of refused peers.
    void setRefusalHandler(RefusalHandler handler);

    // Creates the server end under `name`; its watcher thread starts with the first connect
    // (when the process is out of threads, it serves without: other processes' peers are then
    // closed only when the server next takes a client). EADDRINUSE when this process already
    // serves it.
    int create(const std::string& name);

    // Starts a pending connect: returns 0 at once whether a client is already there or
    // not. The connection completes when a client of this process has opened the pipe,
    // at the latest on the next write(), or by completeConnect().
    int beginConnect();

    // Completes a pending connect, waiting up to timeoutMs (0: just look). 0 when
    // connected, kPipeNotConnected when no client of this process came in time.
    int completeConnect(int timeoutMs = 0);
    bool connected() const;

    // Ends the current connection; the client's reads then fail with kPipeBroken.
    // kPipeNotConnected when there was none. A pending connect is dropped too.
    int disconnect();

    // Sends one whole message, synchronously (blocks while the client's queue is full).
    // Completes a pending connect first; kPipeNotConnected without a client.
    int write(const void* data, std::size_t size);

    // Closes the server end and any connection.
    void close();
    bool valid() const;

    // Peers of other processes refused so far (for diagnostics and tests).
    unsigned refusedPeers() const;

private:
    int acceptOwnPeers(); // under m_lock
    int takePeers();      // under m_lock: 0, or the errno of a failing accept
    void wakeWatcher();
    void startWatcher();
    void watch(const std::shared_ptr<UniqueFd>& listener);
    void stopWatcher();

    mutable std::mutex m_lock;
    std::shared_ptr<UniqueFd> m_listener;
    std::shared_ptr<UniqueFd> m_connection;
    // Own clients the watcher took while another was connected, in their order: the next
    // connections. At most a listen backlog of them; after that the listener's queue holds them.
    std::deque<std::shared_ptr<UniqueFd>> m_waiting;
    bool m_connectPending = false;
    unsigned m_refused = 0;
    std::vector<RefusedPeer> m_unreported; // refused, not yet told to the handler
    RefusalHandler m_onRefused;
    std::shared_ptr<UniqueFd> m_wake; // eventfd: the watcher looks again, or ends
    bool m_closing = false;
    Thread m_watcher;
};

class LocalPipeClient {
public:
    LocalPipeClient();
    ~LocalPipeClient();
    LocalPipeClient(const LocalPipeClient&) = delete;
    LocalPipeClient& operator=(const LocalPipeClient&) = delete;

    // Opens the client end of `name` (served by this process). Waits up to waitMs for a
    // free instance when all are taken (0: no wait, kPipeBusy at once; negative: no limit).
    int open(const std::string& name, int waitMs = 0);

    // Reads one whole message into buffer, blocking until one arrives. `received` gets the
    // number of bytes stored. kMoreData when the message did not fit (the first `size`
    // bytes are stored), kPipeBroken when the server disconnected or close() was called.
    int read(void* buffer, std::size_t size, std::size_t& received);

    // Wakes a read blocked on another thread (it returns kPipeBroken) and closes the end;
    // safe to call while another thread reads.
    void close();
    bool valid() const;

private:
    std::shared_ptr<UniqueFd> connection() const;
    mutable std::mutex m_lock;
    std::shared_ptr<UniqueFd> m_connection;
};

} // namespace platform
