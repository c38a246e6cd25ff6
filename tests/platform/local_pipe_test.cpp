/*
 * Tests for LocalPipeServer and LocalPipeClient, a message pipe named by a short string. A server
 * creates the name and calls beginConnect, a client opens it, and from then on the server's writes
 * arrive at the client as whole messages in order. Further tests cover the error codes, disconnect
 * and close waking blocked calls, the busy limit on queued clients, and the refusal of peers from
 * other processes. connectFromChild plays such a peer by connecting a raw SOCK_SEQPACKET Unix
 * socket to localPipeAddress from a forked child.
 */
#include "platform/local_pipe.h"
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace platform;

namespace {

constexpr int kHangGuardMs = 10000;
const std::string kName = "corvanepipe";

// A server with its connect pending and this process's client opened on it.
struct ConnectedPipe {
    LocalPipeServer server;
    LocalPipeClient client;

    ConnectedPipe()
    {
        EXPECT_EQ(server.create(kName), 0);
        EXPECT_EQ(server.beginConnect(), 0);
        EXPECT_EQ(client.open(kName), 0);
    }
};

// The result holds only the bytes received, so a message cut short by a small buffer comes back
// truncated while error reports kMoreData.
std::string readMessage(LocalPipeClient& client, int& error, std::size_t bufferSize = 256)
{
    std::vector<char> buffer(bufferSize);
    std::size_t received = 0;
    error = client.read(buffer.data(), buffer.size(), received);
    return std::string(buffer.data(), received);
}

// Connects to `address` from a forked child and reports by exit code what the server did:
// 0 refused (connection closed without a message), 1 a message arrived, 2 could not connect,
// 3 neither within the hang guard.
pid_t connectFromChild(const std::string& address)
{
    const pid_t child = ::fork();
    if (child != 0)
        return child;
    // Zero-initialising leaves sun_path[0] as a null byte, which puts the name after it in Linux's
    // abstract namespace; the length given to connect counts that byte and the name, with no
    // trailing null.
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    std::memcpy(to.sun_path + 1, address.data(), address.size());
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), offsetof(sockaddr_un, sun_path) + 1 + address.size()) != 0)
        ::_exit(2);
    // The receive timeout turns a server that neither closes nor sends into recv returning -1,
    // exit code 3, instead of a child that hangs for ever.
    const timeval hangGuard{kHangGuardMs / 1000, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &hangGuard, sizeof hangGuard);
    char byte;
    const ssize_t n = ::recv(fd, &byte, 1, 0);
    ::_exit(n > 0 ? 1 : n == 0 ? 0 : 3);
}

int exitCodeOf(pid_t child)
{
    int status = 0;
    ::waitpid(child, &status, 0);
    // -1 stands for a child that did not exit normally, for instance one killed by a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

TEST(LocalPipe, MessagesWrittenOnOneThreadArriveWholeAndInOrderOnAnother)
{
    ConnectedPipe pipe;
    constexpr int kMessages = 2000; // enough to fill the client's queue and block the writer
    std::atomic<int> writeError{0};
    Thread writer;
    ASSERT_EQ(writer.start("PipeWriter", [&] {
        // The writer stops at its first error, which is kept for the final check.
        for (int i = 0; i < kMessages && writeError == 0; ++i) {
            // Lengths cycle from 1 to 40 and letters from a to z, so each message can be checked
            // from its index alone and a lost, merged or split message shows at once.
            const std::string message(1 + i % 40, static_cast<char>('a' + i % 26));
            writeError = pipe.server.write(message.data(), message.size());
        }
    }), 0);

    for (int i = 0; i < kMessages; ++i) {
        int error = 0;
        const std::string message = readMessage(pipe.client, error);
        ASSERT_EQ(error, 0) << "message " << i;
        ASSERT_EQ(message, std::string(1 + i % 40, static_cast<char>('a' + i % 26))) << "message " << i;
    }
    ASSERT_TRUE(writer.join(kHangGuardMs));
    EXPECT_EQ(writeError.load(), 0);
}

TEST(LocalPipe, MessageLongerThanTheBufferReportsMoreDataAndLeavesTheNextIntact)
{
    ConnectedPipe pipe;
    const std::string longer(20, 'x'), next = "next";
    ASSERT_EQ(pipe.server.write(longer.data(), longer.size()), 0);
    ASSERT_EQ(pipe.server.write(next.data(), next.size()), 0);

    int error = 0;
    // A 16-byte buffer gets the first 16 of the 20 bytes; the other 4 are dropped, not delivered
    // as a message of their own, since the next read gets next.
    EXPECT_EQ(readMessage(pipe.client, error, 16), std::string(16, 'x'));
    EXPECT_EQ(error, kMoreData);
    EXPECT_EQ(readMessage(pipe.client, error, 16), next);
    EXPECT_EQ(error, 0);
}

TEST(LocalPipe, MessageExactlyAsLongAsTheBufferReadsComplete)
{
    ConnectedPipe pipe;
    const std::string exact(16, 'e');
    ASSERT_EQ(pipe.server.write(exact.data(), exact.size()), 0);
    // Starting at -1 proves that read sets 0 on success rather than leaving the value alone.
    int error = -1;
    EXPECT_EQ(readMessage(pipe.client, error, 16), exact);
    EXPECT_EQ(error, 0);
}

TEST(LocalPipe, ServerFailuresAreReportedWithErrnoValues)
{
    LocalPipeServer server;
    const char byte = 1;
    EXPECT_EQ(server.write(&byte, 1), kPipeNotConnected) << "no pipe yet";
    ASSERT_EQ(server.create(kName), 0);
    EXPECT_EQ(server.write(&byte, 1), kPipeNotConnected) << "no client yet";

    LocalPipeServer second;
    // A second server in the same process cannot take a name the first one holds.
    EXPECT_EQ(second.create(kName), EADDRINUSE);

    LocalPipeClient client;
    EXPECT_EQ(client.open("nosuchpipe"), kPipeMissing);
    ASSERT_EQ(client.open(kName), 0);
    EXPECT_EQ(server.write(&byte, 1), kPipeNotConnected) << "connected but no connect begun";
    ASSERT_EQ(server.beginConnect(), 0);
    EXPECT_EQ(server.write(&byte, 0), EINVAL) << "an empty message would read as the end";
    EXPECT_EQ(server.write(&byte, 1), 0);
    EXPECT_TRUE(server.connected());
}

TEST(LocalPipe, DisconnectBreaksTheClientsBlockedRead)
{
    ConnectedPipe pipe;
    // Completing first means the reader blocks on an established connection, so only the
    // disconnect can end its read.
    ASSERT_EQ(pipe.server.completeConnect(), 0);
    std::atomic<int> readError{-1};
    Thread reader;
    ASSERT_EQ(reader.start("PipeReader", [&] {
        int error = 0;
        readMessage(pipe.client, error);
        readError = error;
    }), 0);

    EXPECT_EQ(pipe.server.disconnect(), 0);
    ASSERT_TRUE(reader.join(kHangGuardMs));
    EXPECT_EQ(readError.load(), kPipeBroken);
    const char byte = 1;
    EXPECT_EQ(pipe.server.write(&byte, 1), kPipeNotConnected);
    // A second disconnect finds no connection left.
    EXPECT_EQ(pipe.server.disconnect(), kPipeNotConnected);
}

TEST(LocalPipe, ClientCloseFromAnotherThreadWakesItsBlockedRead)
{
    ConnectedPipe pipe;
    std::atomic<int> readError{-1};
    Thread reader;
    ASSERT_EQ(reader.start("PipeReader", [&] {
        int error = 0;
        readMessage(pipe.client, error);
        readError = error;
    }), 0);

    // The close runs on the main thread while the reader is still inside read.
    pipe.client.close();
    ASSERT_TRUE(reader.join(kHangGuardMs));
    EXPECT_EQ(readError.load(), kPipeBroken);
    EXPECT_FALSE(pipe.client.valid());
}

TEST(LocalPipe, DisconnectWakesAWriterBlockedOnAFullClientQueue)
{
    ConnectedPipe pipe; // the client never reads
    std::atomic<int> written{0}, writeError{0};
    Thread writer;
    ASSERT_EQ(writer.start("PipeWriter", [&] {
        const char message[16] = {};
        while ((writeError = pipe.server.write(message, sizeof message)) == 0)
            ++written;
    }), 0);
    // Waits until at least one write has gone through, or the writer has already stopped, so the
    // disconnect comes once writing is under way.
    while (written == 0 && writer.running())
        sleepMs(1);

    ASSERT_EQ(pipe.server.disconnect(), 0);
    ASSERT_TRUE(writer.join(kHangGuardMs));
    // Broken when the disconnect caught the write blocked, not connected when it came between writes.
    EXPECT_TRUE(writeError == kPipeBroken || writeError == kPipeNotConnected) << writeError;
}

TEST(LocalPipe, ClientWaitsForAFreeInstanceOrReportsBusy)
{
    LocalPipeServer server;
    ASSERT_EQ(server.create(kName), 0);
    std::vector<std::unique_ptr<LocalPipeClient>> queued;
    int error = 0;
    // Opens with zero wait until one is refused or 64 clients are queued; the refused client stays
    // last in the vector and is reused below.
    while (error == 0 && queued.size() < 64) {
        queued.push_back(std::make_unique<LocalPipeClient>());
        error = queued.back()->open(kName, 0);
    }
    ASSERT_EQ(error, kPipeBusy) << "the server's queue never filled";
    EXPECT_EQ(queued.back()->open(kName, 20), kPipeBusy) << "after a short wait";

    std::atomic<int> openError{-1};
    Thread waiter;
    // The retry runs on its own thread because it must block in open while the main thread calls
    // completeConnect.
    ASSERT_EQ(waiter.start("PipeWaiter", [&] { openError = queued.back()->open(kName, kHangGuardMs); }), 0);
    ASSERT_EQ(server.completeConnect(kHangGuardMs), 0); // takes one client: an instance is free
    ASSERT_TRUE(waiter.join(kHangGuardMs));
    EXPECT_EQ(openError.load(), 0);
}

TEST(LocalPipe, AnotherProcessIsRefusedAndOwnClientStillConnects)
{
    LocalPipeServer server;
    ASSERT_EQ(server.create(kName), 0);
    const pid_t child = connectFromChild(localPipeAddress(kName));

    // Each completeConnect waits 100 ms and, with only the foreign peer pending, reports
    // kPipeNotConnected; the loop ends once the refusal is counted or after about the hang guard.
    for (int waited = 0; server.refusedPeers() == 0 && waited < kHangGuardMs; waited += 100)
        EXPECT_EQ(server.completeConnect(100), kPipeNotConnected);
    EXPECT_EQ(server.refusedPeers(), 1u);
    EXPECT_FALSE(server.connected());
    EXPECT_EQ(exitCodeOf(child), 0) << "the other process must see its connection closed unserved";

    LocalPipeClient client;
    // The refusal leaves the name usable, so this process's client still opens and gets a message.
    ASSERT_EQ(client.open(kName), 0);
    ASSERT_EQ(server.completeConnect(kHangGuardMs), 0);
    const std::string message = "batch";
    ASSERT_EQ(server.write(message.data(), message.size()), 0);
    int error = 0;
    EXPECT_EQ(readMessage(client, error), message);
}

TEST(LocalPipe, AnotherProcessIsRefusedAtOnceWhileTheOwnClientStaysConnected)
{
    std::mutex lock;
    std::condition_variable told;
    std::vector<RefusedPeer> refused;
    ConnectedPipe pipe; // the handler is set before create() in real use; here before any peer
    // The handler can run on another thread, so the record is kept under the mutex and announced
    // through the condition variable.
    pipe.server.setRefusalHandler([&](const RefusedPeer& peer) {
        std::lock_guard guard(lock);
        refused.push_back(peer);
        told.notify_all();
    });
    ASSERT_EQ(pipe.server.completeConnect(kHangGuardMs), 0);

    // Nothing is written or connected meanwhile: the server's watcher alone closes the peer.
    const pid_t child = connectFromChild(localPipeAddress(kName));
    EXPECT_EQ(exitCodeOf(child), 0) << "the other process must see its connection closed unserved";
    EXPECT_EQ(pipe.server.refusedPeers(), 1u);
    {
        std::unique_lock guard(lock);
        // The wait gives up after the hang guard, so a missing call fails the size check instead
        // of hanging the test.
        told.wait_for(guard, std::chrono::milliseconds(kHangGuardMs), [&] { return !refused.empty(); });
        ASSERT_EQ(refused.size(), 1u);
        // The child was forked from this test, so its credentials carry its own pid and this
        // process's uid.
        EXPECT_EQ(refused[0].pid, child);
        EXPECT_EQ(refused[0].uid, ::getuid());
    }
    const std::string message = "batch";
    ASSERT_EQ(pipe.server.write(message.data(), message.size()), 0);
    int error = 0;
    EXPECT_EQ(readMessage(pipe.client, error), message) << "the own client lost its connection";
}

TEST(LocalPipe, SameNameInAnotherProcessIsAnotherPipe)
{
    LocalPipeServer server;
    ASSERT_EQ(server.create(kName), 0);
    const pid_t child = ::fork();
    // In the forked child, creating the same name succeeds while the parent's server still holds
    // it.
    if (child == 0) {
        LocalPipeServer own;
        ::_exit(own.create(kName) == 0 ? 0 : 1);
    }
    EXPECT_EQ(exitCodeOf(child), 0);
}
