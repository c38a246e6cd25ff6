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
    // The previous mapping closes here; its views keep their memory until they are unmapped.
    m_rxMemHnd.close();
    if (m_rxMemHnd.create(m_name.empty() ? kMappingName : m_name, m_capacity) != 0) {
        if (!std::exchange(m_failureShown, true))
            platform::showMessageBox(kOperatorCaption, "m_rxMemHnd = NULL");
        return false;
    }
    if (const int error = m_ptrView.map(m_rxMemHnd); error != 0) {
        m_rxMemHnd.close();
        if (!std::exchange(m_failureShown, true))
            platform::showMessageBox(kOperatorCaption, "m_ptrView = NULL, " + std::to_string(error));
        return false;
    }
    return true;
}
