#pragma once
// The batches a reader has handed over and nobody has released yet. A pipe message carries a raw
// address; the processing thread trusts only an address found here, so a stray or repeated
// message can never make it read or give back memory that is not a live batch.
//
// Each batch keeps the buffer it came from as its owner. When that buffer is gone (its reader
// released), its batches still wait here for the processing thread; once that thread has ended
// too, releaseRetired() frees what it never took.

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "test_tool/can/batch_pool.h"

class BatchRegistry {
public:
    using OwnerId = std::uint64_t;

    // Process-wide; created on first use and never destroyed, so that a worker thread that was
    // let go can still reach it.
    static BatchRegistry& instance();

    // A fresh owner id for one batch buffer.
    OwnerId newOwner();

    // Takes over a handed-over slot holding byteCount bytes of records.
    void add(OwnerId owner, BatchSlot slot, std::uint64_t byteCount);

    // Removes and returns the batch at `address` if it is registered with exactly this byte
    // count; nothing otherwise (the batch, if any, stays registered).
    std::optional<BatchSlot> take(const void* address, std::uint64_t byteCount);

    // Returns the batch at `address` to its pool (an announcement that never went out). False when
    // unknown.
    bool release(const void* address);

    // The owner's buffer is gone: its batches may be freed by releaseRetired().
    void retireOwner(OwnerId owner);
    // Frees the batches of retired owners; the number freed. Called once no thread can take them.
    std::size_t releaseRetired();

    std::size_t size() const;

private:
    BatchRegistry() = default;

    struct Batch {
        OwnerId owner;
        std::uint64_t byteCount;
        BatchSlot slot;
    };

    mutable std::mutex m_lock;
    std::map<const void*, Batch> m_batches;
    std::set<OwnerId> m_retired;
    OwnerId m_nextOwner = 1;
};
