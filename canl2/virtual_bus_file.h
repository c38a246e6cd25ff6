#pragma once
// The virtual bus's file: its name in /dev/shm, its layout, who may join it, the node slots and
// their locks, and leaving it. What travels on the bus (the ring, its readers and senders) is in
// virtual_bus.cpp; how the whole works is told in virtual_bus.h.

#include "canl2/virtual_bus.h"
#include "platform/unique_fd.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <optional>
#include <pthread.h>
#include <string>
#include <string_view>

namespace canl2 {

inline constexpr std::uint32_t kVirtualBusMagic = 0x4B564231; // "KVB1"
inline constexpr std::uint32_t kVirtualBusLayoutVersion = 2;
inline constexpr std::uint64_t kRingSize = kVirtualBusRingFrames;
inline constexpr std::uint64_t kRingMask = kRingSize - 1;
static_assert((kRingSize & kRingMask) == 0, "the ring size must be a power of two");

struct alignas(64) NodeRecord {
    std::atomic<std::uint64_t> state;    // generation << 1 | active
    std::atomic<std::uint64_t> cursor;   // sequence of the next frame this node reads
    std::atomic<std::uint32_t> holdsBack; // senders wait for this node
    std::atomic<std::uint32_t> lagging;   // a sender gave up waiting for it
};

struct Slot {
    std::atomic<std::uint64_t> sequence;
    std::atomic<std::uint64_t> origin; // time stamp << 32 | sending node's id
    std::atomic<std::uint64_t> header; // id | extended << 29 | remote << 30 | dlc << 32
    std::atomic<std::uint64_t> data;
};

struct BusMemory {
    std::uint32_t magic;
    std::uint32_t layoutVersion;
    std::uint32_t ringSize;
    std::uint32_t maxNodes;
    pthread_mutex_t sendLock; // process-shared, robust
    alignas(64) std::atomic<std::uint64_t> published; // frames sent so far = next sequence
    alignas(64) std::atomic<std::uint32_t> frameWord;  // futex of sleeping readers
    std::atomic<std::uint32_t> sleepingReaders;
    alignas(64) std::atomic<std::uint32_t> roomWord;   // futex of a sender waiting for room
    std::atomic<std::uint32_t> waitingSenders;
    NodeRecord nodes[kVirtualBusMaxNodes];
    Slot slots[kRingSize];
};

static_assert(std::atomic<std::uint64_t>::is_always_lock_free && std::atomic<std::uint32_t>::is_always_lock_free,
              "shared-memory atomics must be lock-free");
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t), "futex words are plain 32-bit words");

// One node's hold on a bus file: the file, its mapping and the node slot taken in it.
struct JoinedBus {
    std::string name; // shared-memory name
    std::string path; // the same in the file system, for messages
    platform::UniqueFd fd;
    BusMemory* bus = nullptr;
    std::size_t index = 0; // the node slot
};

// Opens or makes the bus file, refusing one that is not this user's own, checks or lays out its
// memory, maps it and takes a free node slot (its lock and its record). Null with `error` set.
std::optional<JoinedBus> joinBusFile(std::string_view busName, std::string& error);

// Gives the node slot back, and removes the bus file when this was its last node. The mapping and
// the file stay with the caller.
void leaveBusFile(const JoinedBus& joined);

// The node of slot `index` lives (its process holds the slot's lock).
bool nodeSlotAlive(int fd, std::size_t index);

} // namespace canl2
