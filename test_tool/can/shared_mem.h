#pragma once
// CSharedMem: the reader's batch buffer. Received records are packed into the current 640-byte
// view; a full view (and the view at the end of a drain) is handed over to the processing thread
// through the batch registry and a fresh view is started, so a batch being decoded is never
// written again.
//
// One thread uses a buffer: the reader thread (the processing object's own buffer is never
// written). Not copyable: the current view has one owner.

#include <cstdint>
#include <string>

#include "platform/shared_memory.h"
#include "test_tool/can/batch_registry.h"
#include "test_tool/radar/can_record.h"
#include "test_tool/radar/target_store.h"

class CSharedMem {
public:
    // Results of Append.
    static constexpr int kStored = 0;      // stored in the current view
    static constexpr int kHandedOver = -1; // the current view was handed over first: announce it
    static constexpr int kDropped = -2;    // no view to store into; the record is lost (counted)

    static constexpr const char* kMappingName = "SharedMem01";

    // Takes the sensor table, creates the first mapping and maps it.
    CSharedMem();
    // Unmaps the current view; batches already handed over stay with the registry.
    ~CSharedMem();
    CSharedMem(const CSharedMem&) = delete;
    CSharedMem& operator=(const CSharedMem&) = delete;

    // Marks the sender in the sensor table (object messages only: a shorter frame of a sensor's
    // block says nothing of a sensor), hands the buffer over first when the record does not
    // fit, then stores the record at the end of the current view.
    int Append(const CanRecord& record);

    // Registers the current view as a batch of fill bytes (it now belongs to the processing
    // thread) and starts a new view. With no current view there is nothing to hand over.
    void HandOver();

    // Makes a current view again after a failed one; true when there is one. Quiet: the message
    // box of a failure is shown once per buffer.
    bool Renew();

    void DestroyName() { m_name.clear(); }

    bool hasView() const { return m_ptrView.valid(); }
    std::uint64_t capacity() const { return m_capacity; }
    std::uint64_t fill() const { return m_fill; }
    std::uint64_t handedOverCount() const { return m_handedOverCount; }
    void* previousView() const { return m_prevView; }
    const void* currentView() const { return m_ptrView.data(); }
    std::uint64_t storedRecords() const { return m_stored; }
    std::uint64_t droppedRecords() const { return m_dropped; }
    const std::string& name() const { return m_name; }

private:
    // Creates and maps a fresh mapping; on failure shows the box (once) and leaves no view.
    bool startNewView();

    SensorTable* m_table;
    std::string m_name = kMappingName;
    std::uint64_t m_capacity = kBatchBytes;
    std::uint64_t m_handedOverCount = 0;     // byte count of the most recent hand-over
    std::uint64_t m_fill = 0;                // bytes of records in the current view
    void* m_prevView = nullptr;              // the view most recently handed over
    platform::SharedMemory m_rxMemHnd;       // mapping of the current view
    platform::MappedView m_ptrView;          // the current view; invalid when none could be made

    BatchRegistry::OwnerId m_owner;
    bool m_failureShown = false;
    std::uint64_t m_stored = 0;
    std::uint64_t m_dropped = 0;
};
