#include "test_tool/can/shared_mem.h"

#include <cstring>
#include <utility>

#include "platform/message_box.h"

namespace {
constexpr const char* kOperatorCaption = "Error message";
} // namespace

CSharedMem::CSharedMem()
    : m_table(&SensorTable::instance()), m_owner(BatchRegistry::instance().newOwner())
{
    startNewView();
}

CSharedMem::~CSharedMem()
{
    BatchRegistry::instance().retireOwner(m_owner);
}

int CSharedMem::Append(const CanRecord& record)
{
    // Every standard data frame is stored; only an object message tells of a sensor.
    if (isObjectMessageLength(record.dataLength))
        m_table->MarkReceived(record.id);

    int result = kStored;
    if (m_fill + kCanRecordSize > m_capacity) {
        HandOver();
        result = kHandedOver;
    }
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
    m_ptrView.flush();
    m_prevView = m_ptrView.data();
    BatchRegistry::instance().add(m_owner, std::move(m_ptrView), m_fill);
    startNewView();
    m_handedOverCount = m_fill;
    m_fill = 0;
}

bool CSharedMem::Renew()
{
    if (m_ptrView.valid())
        return true;
    m_fill = 0;
    return startNewView();
}

bool CSharedMem::startNewView()
{
    platform::SharedMemory mapping;
    platform::MappedView view;
    const int created = mapping.create(m_name.empty() ? kMappingName : m_name, m_capacity);
    const int mapped = created == 0 ? view.map(mapping) : 0;
    // The previous mapping closes here, after the new one was made; views keep their memory
    // until they are unmapped.
    m_rxMemHnd = std::move(mapping);
    m_ptrView = std::move(view);
    if (created == 0 && mapped == 0)
        return true;
    m_rxMemHnd.close();
    if (!std::exchange(m_failureShown, true))
        platform::showMessageBox(kOperatorCaption, created != 0 ? std::string("m_rxMemHnd = NULL")
                                                                : "m_ptrView = NULL, " + std::to_string(mapped));
    return false;
}
