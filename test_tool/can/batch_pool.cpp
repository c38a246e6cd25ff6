/*
 * Hands out fixed-size slots of one shared-memory mapping through move-only handles. create()
 * checks the count, makes and maps the memory, and builds the pool inside a shared_ptr. acquire()
 * pops a free index under the lock and turns it into an address in the mapping; a handle's
 * release() pushes that index back. Each handle holds a shared_ptr to its pool, so the mapping
 * stays while any slot is out.
 */
#include "test_tool/can/batch_pool.h"

#include <cerrno>
#include <utility>

BatchSlot::BatchSlot(BatchSlot&& other) noexcept
    : m_pool(std::move(other.m_pool)), m_index(other.m_index), m_address(std::exchange(other.m_address, nullptr))
{
}

BatchSlot& BatchSlot::operator=(BatchSlot&& other) noexcept
{
    if (this != &other) {
        release();
        m_pool = std::move(other.m_pool);
        m_index = other.m_index;
        m_address = std::exchange(other.m_address, nullptr);
    }
    return *this;
}

void BatchSlot::release()
{
    // A moved-from or already released handle has no pool, so no slot goes back twice.
    if (!m_pool)
        return;
    std::shared_ptr<BatchPool> pool = std::move(m_pool); // the pool may go with this last handle
    m_address = nullptr;
    pool->giveBack(m_index);
}

std::shared_ptr<BatchPool> BatchPool::create(const std::string& name, std::size_t slots, int& error)
{
    error = 0;
    // The upper bound keeps every index within the uint32_t that m_free stores. The mapping is
    // slots * kSlotBytes, e.g. 1024 slots of 640 bytes is 655360 bytes.
    if (slots == 0 || slots > UINT32_MAX) {
        error = EINVAL;
        return nullptr;
    }
    platform::SharedMemory memory;
    platform::MappedView view;
    error = memory.create(name, slots * kSlotBytes);
    if (error == 0)
        error = view.map(memory);
    if (error != 0)
        return nullptr;
    return std::make_shared<BatchPool>(Key{}, std::move(memory), std::move(view), slots);
}

BatchPool::BatchPool(Key, platform::SharedMemory memory, platform::MappedView view, std::size_t slots)
    : m_memory(std::move(memory)), m_view(std::move(view)), m_slotCount(slots)
{
    m_free.reserve(slots);
    for (std::size_t index = slots; index-- > 0;)
        m_free.push_back(static_cast<std::uint32_t>(index)); // slot 0 is given out first
}

BatchSlot BatchPool::acquire()
{
    std::uint32_t index = 0;
    {
        std::lock_guard lock(m_lock);
        if (m_free.empty())
            return {};
        index = m_free.back();
        m_free.pop_back();
    }
    // Done outside the lock: once popped, the index belongs to this caller alone.
    void* address = static_cast<std::uint8_t*>(m_view.data()) + std::size_t{index} * kSlotBytes;
    return BatchSlot(shared_from_this(), index, address);
}

std::size_t BatchPool::freeSlots() const
{
    std::lock_guard lock(m_lock);
    return m_free.size();
}

void BatchPool::giveBack(std::uint32_t index)
{
    std::lock_guard lock(m_lock);
    m_free.push_back(index);
}
