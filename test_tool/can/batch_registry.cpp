/*
 * Holds handed-over batch slots in a map keyed by address, under one lock, so each batch can be
 * claimed at most once. add() stores a slot with its owner and byte count, take() and release()
 * remove it, and releaseRetired() drops the slots of owners marked by retireOwner(). Slots removed
 * under the lock move into locals declared before the lock_guard. Those locals are destroyed after
 * the lock is freed, so returning a slot to its pool never runs while this lock is held.
 */
#include "test_tool/can/batch_registry.h"

#include <utility>
#include <vector>

BatchRegistry& BatchRegistry::instance()
{
    static BatchRegistry* registry = new BatchRegistry; // outlives every thread that may still use it
    return *registry;
}

BatchRegistry::OwnerId BatchRegistry::newOwner()
{
    std::lock_guard lock(m_lock);
    return m_nextOwner++;
}

void BatchRegistry::add(OwnerId owner, BatchSlot slot, std::uint64_t byteCount)
{
    const void* address = slot.data();
    BatchSlot replaced; // a stale entry at the same address goes back outside the lock
    std::lock_guard lock(m_lock);
    auto [entry, inserted] = m_batches.try_emplace(address, Batch{owner, byteCount, std::move(slot)});
    // The newer batch takes the address; the older handle moves into replaced and goes back to its
    // pool once the lock is freed.
    if (!inserted) {
        replaced = std::move(entry->second.slot);
        entry->second = Batch{owner, byteCount, std::move(slot)};
    }
}

std::optional<BatchSlot> BatchRegistry::take(const void* address, std::uint64_t byteCount)
{
    std::lock_guard lock(m_lock);
    auto found = m_batches.find(address);
    // A mismatched byte count leaves the entry in place, so a wrong message cannot take a live
    // batch.
    if (found == m_batches.end() || found->second.byteCount != byteCount)
        return std::nullopt;
    BatchSlot slot = std::move(found->second.slot);
    m_batches.erase(found);
    return slot;
}

bool BatchRegistry::release(const void* address)
{
    BatchSlot giveBackLater; // returned to its pool outside the lock
    std::lock_guard lock(m_lock);
    auto found = m_batches.find(address);
    if (found == m_batches.end())
        return false;
    giveBackLater = std::move(found->second.slot);
    m_batches.erase(found);
    return true;
}

void BatchRegistry::retireOwner(OwnerId owner)
{
    std::lock_guard lock(m_lock);
    m_retired.insert(owner);
}

std::size_t BatchRegistry::releaseRetired()
{
    std::vector<BatchSlot> giveBackLater;
    std::lock_guard lock(m_lock);
    for (auto it = m_batches.begin(); it != m_batches.end();) {
        if (m_retired.contains(it->second.owner)) {
            giveBackLater.push_back(std::move(it->second.slot));
            it = m_batches.erase(it);
        } else {
            ++it;
        }
    }
    m_retired.clear(); // a retired owner adds nothing more, so none of them has batches left
    return giveBackLater.size();
}

std::size_t BatchRegistry::size() const
{
    std::lock_guard lock(m_lock);
    return m_batches.size();
}
