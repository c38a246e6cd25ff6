#pragma once
// CSharedMem: the reader's batch buffer. Received records are packed into the current 640-byte
// view, a slot of the buffer's batch pool; a full view (and the view at the end of a drain) is
// handed over to the processing thread through the batch registry and the next free slot becomes
// the current view, so a batch being decoded is never written again. The pool is mapped once;
// while every slot is out (the processing thread is behind) records are dropped and counted.
//
// One thread uses a buffer: the reader thread (the processing object's own buffer is never
// written). Not copyable: the current view has one owner.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/shared_memory.h"
#include "test_tool/can/batch_registry.h"
#include "radar/can_record.h"
#include "radar/target_store.h"

class CSharedMem {
public:
    // Results of Append.
    static constexpr int kStored = 0;      // stored in the current view
    static constexpr int kHandedOver = -1; // the current view was handed over first: announce it
    static constexpr int kDropped = -2;    // no view to store into; the record is lost (counted)

    static constexpr const char* kMappingName = "SharedMem01";

    // Takes the sensor table, maps a pool of `slots` batches and takes its first slot as the
    // current view. A pool that cannot be made shows the box (once) and leaves no view.
    explicit CSharedMem(std::size_t slots = BatchPool::kDefaultSlots);
    // The same, but nothing is mapped until the first Renew() (on the thread that will fill it).
    struct Deferred {};
    CSharedMem(Deferred, std::size_t slots = BatchPool::kDefaultSlots);
    // Returns the current view to the pool; batches already handed over stay with the registry.
    ~CSharedMem();
    CSharedMem(const CSharedMem&) = delete;
    CSharedMem& operator=(const CSharedMem&) = delete;

    // Marks the sender in the sensor table (object messages only: a shorter frame of a sensor's
    // block says nothing of a sensor), hands the buffer over first when the record does not
    // fit, then stores the record at the end of the current view.
    int Append(const CanRecord& record);

    // Registers the current view as a batch of fill bytes (it now belongs to the processing
    // thread) and takes the next free slot. With no current view there is nothing to hand over.
    void HandOver();

    // Makes a current view again when there is none: maps the pool if it could not be made
    // before, takes a free slot; true when there is a view. Quiet: the message box of a failed
    // pool is shown once per buffer.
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
    // The pool the views come from; null while it could not be made.
    std::shared_ptr<const BatchPool> pool() const { return m_pool; }

private:
    // Maps the pool when there is none; on failure shows the box (once). True when there is one.
    bool makePool();
    // Takes a free slot as the current view; false when every slot is out.
    bool startNewView();

    SensorTable* m_table;
    std::string m_name = kMappingName;
    std::size_t m_slots;
    std::uint64_t m_capacity = kBatchBytes;
    std::uint64_t m_handedOverCount = 0;     // byte count of the most recent hand-over
    std::uint64_t m_fill = 0;                // bytes of records in the current view
    void* m_prevView = nullptr;              // the view most recently handed over
    std::shared_ptr<BatchPool> m_pool;       // null while it could not be made
    BatchSlot m_ptrView;                     // the current view; invalid when none could be had

    BatchRegistry::OwnerId m_owner;
    bool m_failureShown = false;
    std::uint64_t m_stored = 0;
    std::uint64_t m_dropped = 0;
};
