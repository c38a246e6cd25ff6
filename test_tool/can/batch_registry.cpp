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

void BatchRegistry::add(OwnerId owner, platform::MappedView view, std::uint64_t byteCount)
{
    const void* address = view.data();
    std::lock_guard lock(m_lock);
    m_batches.insert_or_assign(address, Batch{owner, byteCount, std::move(view)});
}

std::optional<platform::MappedView> BatchRegistry::take(const void* address, std::uint64_t byteCount)
{
    std::lock_guard lock(m_lock);
    auto found = m_batches.find(address);
    if (found == m_batches.end() || found->second.byteCount != byteCount)
        return std::nullopt;
    platform::MappedView view = std::move(found->second.view);
    m_batches.erase(found);
    return view;
}

bool BatchRegistry::release(const void* address)
{
    platform::MappedView unmapLater; // unmapped outside the lock
    std::lock_guard lock(m_lock);
    auto found = m_batches.find(address);
    if (found == m_batches.end())
        return false;
    unmapLater = std::move(found->second.view);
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
    std::vector<platform::MappedView> unmapLater;
    std::lock_guard lock(m_lock);
    for (auto it = m_batches.begin(); it != m_batches.end();) {
        if (m_retired.contains(it->second.owner)) {
            unmapLater.push_back(std::move(it->second.view));
            it = m_batches.erase(it);
        } else {
            ++it;
        }
    }
    m_retired.clear(); // a retired owner adds nothing more, so none of them has batches left
    return unmapLater.size();
}

std::size_t BatchRegistry::size() const
{
    std::lock_guard lock(m_lock);
    return m_batches.size();
}
