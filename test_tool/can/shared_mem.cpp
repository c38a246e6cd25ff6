/*
 * Packs CanRecords into fixed-size slots of a BatchPool and passes full slots to the BatchRegistry
 * under this buffer's owner id. Append stores records and calls HandOver when the next record does
 * not fit. HandOver registers the current slot with its fill and takes the next free slot. Renew
 * and makePool retry mapping after a failure and show the operator box only once.
 */
#include "test_tool/can/shared_mem.h"

#include <cstring>
#include <utility>

#include "platform/message_box.h"

namespace {
constexpr const char* kOperatorCaption = "Error message";
} // namespace

// Delegates to the deferred constructor, then maps at once.
CSharedMem::CSharedMem(std::size_t slots) : CSharedMem(Deferred{}, slots)
{
    Renew();
}

CSharedMem::CSharedMem(Deferred, std::size_t slots)
    : m_table(&SensorTable::instance()), m_slots(slots), m_owner(BatchRegistry::instance().newOwner())
{
}

CSharedMem::~CSharedMem()
{
    m_ptrView.release();
    BatchRegistry::instance().retireOwner(m_owner);
}

int CSharedMem::Append(const CanRecord& record)
{
    // Every standard data frame is stored; only an object message tells of a sensor.
    if (isObjectMessageLength(record.dataLength))
        m_table->MarkReceived(record.id);

    int result = kStored;
    // A record that would overrun the view is not split: the view is handed over first and the
    // record starts the next one.
    if (m_fill + kCanRecordSize > m_capacity) {
        HandOver();
        result = kHandedOver;
    }
    // Every slot was out at the last hand-over: the processing thread may have released one since.
    if (!m_ptrView.valid() && m_pool)
        startNewView();
    // After a hand-over without a new slot, kHandedOver is still returned, so the caller announces
    // the handed-over batch although this record is lost.
    if (!m_ptrView.valid()) {
        ++m_dropped;
        return result == kHandedOver ? kHandedOver : kDropped;
    }
    std::memcpy(static_cast<std::uint8_t*>(m_ptrView.data()) + m_fill, &record, kCanRecordSize);
    m_fill += kCanRecordSize;
    ++m_stored;
    return result;
}

void CSharedMem::HandOver()
{
    if (!m_ptrView.valid())
        return;
    // Kept before the move, since m_ptrView no longer holds the view afterwards.
    m_prevView = m_ptrView.data();
    BatchRegistry::instance().add(m_owner, std::move(m_ptrView), m_fill);
    m_handedOverCount = m_fill;
    m_fill = 0;
    startNewView();
}

bool CSharedMem::Renew()
{
    if (m_ptrView.valid())
        return true;
    // Acts only without a view. An existing view keeps its fill.
    m_fill = 0;
    return makePool() && startNewView();
}

bool CSharedMem::makePool()
{
    if (m_pool)
        return true;
    int error = 0;
    // After DestroyName the name is empty, so kMappingName is used.
    m_pool = BatchPool::create(m_name.empty() ? kMappingName : m_name, m_slots, error);
    if (m_pool)
        return true;
    // The exchange shows the box only on the first failure of this buffer.
    if (!std::exchange(m_failureShown, true))
        platform::showMessageBox(kOperatorCaption, "m_rxMemHnd = NULL");
    return false;
}

bool CSharedMem::startNewView()
{
    // With no pool, the slot is invalid. The fill is reset so each new view starts empty.
    m_ptrView = m_pool ? m_pool->acquire() : BatchSlot{};
    m_fill = 0;
    return m_ptrView.valid();
}
