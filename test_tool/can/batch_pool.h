#pragma once
// The reader's batch memory: one mapping of equal 640-byte slots, made once. The reader takes a
// free slot, fills it and hands it over; the slot comes back to the pool only when whoever holds
// it last lets go (the processing thread after decoding, or the registry when nobody will ever
// take it). A slot that is out is never given to anyone else, so a batch being decoded is never
// written; when every slot is out the pool has nothing to give and the reader drops records.
//
// Shared: each slot keeps its pool alive, so a thread that was let go can still hold a slot.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/shared_memory.h"
#include "radar/can_record.h"

class BatchPool;

// One slot that is out of the pool; it goes back when this handle goes (or on release()).
class BatchSlot {
public:
    BatchSlot() = default;
    ~BatchSlot() { release(); }
    BatchSlot(BatchSlot&& other) noexcept;
    BatchSlot& operator=(BatchSlot&& other) noexcept;
    BatchSlot(const BatchSlot&) = delete;
    BatchSlot& operator=(const BatchSlot&) = delete;

    bool valid() const { return m_pool != nullptr; }
    void* data() const { return m_address; }
    // Returns the slot to its pool now. Nothing when the handle holds none.
    void release();

private:
    friend class BatchPool;
    BatchSlot(std::shared_ptr<BatchPool> pool, std::uint32_t index, void* address)
        : m_pool(std::move(pool)), m_index(index), m_address(address) {}

    std::shared_ptr<BatchPool> m_pool;
    std::uint32_t m_index = 0;
    void* m_address = nullptr;
};

class BatchPool : public std::enable_shared_from_this<BatchPool> {
public:
    static constexpr std::size_t kSlotBytes = kBatchBytes;
    // 640 KiB: about 3.6 s of a bus at its limit waiting to be decoded. Pages never used are
    // never made resident.
    static constexpr std::size_t kDefaultSlots = 1024;

    // Makes and maps the whole pool (`name` labels the mapping). Null when it cannot be made;
    // `error` is then the system's reason (EINVAL for a pool of no slots).
    static std::shared_ptr<BatchPool> create(const std::string& name, std::size_t slots, int& error);

    // A free slot; an invalid handle when every slot is out. Any thread.
    BatchSlot acquire();

    std::size_t slotCount() const { return m_slotCount; }
    std::size_t freeSlots() const;

private:
    friend class BatchSlot;
    struct Key {}; // construction only through create()

public:
    BatchPool(Key, platform::SharedMemory memory, platform::MappedView view, std::size_t slots);

private:
    void giveBack(std::uint32_t index);

    platform::SharedMemory m_memory;
    platform::MappedView m_view;
    std::size_t m_slotCount;
    mutable std::mutex m_lock;
    std::vector<std::uint32_t> m_free; // the most recently returned slot is given out first
};
