/*
 * Keeps a sample ring per object slot of one sensor. addCycle() takes each slot's last record of a
 * complete cycle, widens its time stamp and writes it at the slot's next ring position;
 * firstSince() and at() read the rings back oldest first.
 */
#include "radar/object_history.h"

#include <algorithm>

#include "radar/target_store.h"

void ObjectHistory::addCycle(const SensorFrame& frame)
{
    if (frame.targets.empty() || frame.targets.front().detectionFlag != 0)
        return;
    // The rings are sized only at the first cycle; clear() leaves them allocated, so this resize
    // runs once.
    if (m_rings[0].empty())
        for (auto& ring : m_rings)
            ring.resize(kSlotCapacity);
    // A slot reported twice in one cycle counts with its later record, as in the tables.
    std::array<const TargetRecord*, kObjectSlots> last{};
    // Records whose objectIndex is kObjectSlots or more are skipped.
    for (const TargetRecord& target : frame.targets)
        if (target.objectIndex < kObjectSlots)
            last[target.objectIndex] = &target;
    for (int slot = 0; slot < kObjectSlots; ++slot) {
        const TargetRecord* target = last[slot];
        if (target == nullptr)
            continue;
        HistorySample sample;
        sample.time = m_time.widen(target->timeStamp);
        sample.radius = static_cast<float>(target->radius);
        sample.angle = static_cast<float>(target->angle);
        sample.speed = static_cast<float>(target->relativeSpeed);
        sample.x = static_cast<float>(target->x);
        sample.y = static_cast<float>(target->y);
        m_latest = std::max(m_latest, sample.time);
        m_rings[slot][m_next[slot]] = sample;
        // After 2050 samples m_next is 2 and m_count stays 2048, so at(slot, 0) reads position 2,
        // the oldest still kept.
        m_next[slot] = (m_next[slot] + 1) % kSlotCapacity;
        m_count[slot] = std::min(m_count[slot] + 1, kSlotCapacity);
    }
}

void ObjectHistory::clear()
{
    m_count = {};
    m_next = {};
    m_time = WideTime();
    m_latest = 0;
}

bool ObjectHistory::empty() const
{
    return std::all_of(m_count.begin(), m_count.end(), [](std::size_t count) { return count == 0; });
}

std::size_t ObjectHistory::firstSince(int slot, std::uint64_t since) const
{
    // Samples are in time order: binary search over the ring's logical order.
    std::size_t low = 0, high = m_count[slot];
    // Finds the first logical index whose time is at least `since`. When none is, it returns
    // m_count, so forEachSince visits nothing.
    while (low < high) {
        const std::size_t middle = (low + high) / 2;
        if (at(slot, middle).time < since)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}
