#pragma once
// The detection table: every parameter of the selected sensor's objects in its last complete cycle,
// one row per parameter, one column per object slot.
//
// How the application drives it:
// - it creates it (`new CTargetList`), shows it and registers it; the dialog owns itself and is deleted
//   once closed, after calling the close hook, which is where the application clears its registration;
// - on Refresh and after a restart of the CAN side it calls OnInitDialog on the UI thread;
// - its implementation of the decoder's display interface calls, on the processing thread,
//   CTargetList::RebuildObjectColumns(lookup, runFlag) as it is, and OnTargetUpdate inside
//   sendToUi(…, runFlag). Both look the dialog up in the registration on the UI thread, not before
//   the send: the dialog may have been closed and deleted while the send was queued.

#include <atomic>
#include <cstdint>

#include "test_tool/views/report_dialog.h"
#include "test_tool/views/send_to_ui.h"
#include "radar/target_store.h"

class CTargetList : public CReportDialog {
public:
    // A top-level window without parent, sized as the dialog was designed, with its table built.
    CTargetList();

    // UI thread. Builds the whole table afresh: parameter rows, units, object columns. Returns true.
    bool OnInitDialog();
    // UI thread. Replaces the object columns by those of the current currentId and resizes the dialog.
    void RebuildObjectColumns();
    // Any thread (the decoder's selection change): the same, with currentId read now and every widget
    // operation done on the UI thread through sendToUi. `registered` is called on the UI thread and
    // returns the dialog to rebuild, or null when it has been closed meanwhile (a pointer read on the
    // calling thread could already be gone by then). False when the send gave up because `runFlag` was
    // cleared before the UI thread took it; nothing is then touched.
    template <class Lookup, class RunFlag>
    static bool RebuildObjectColumns(Lookup registered, const RunFlag& runFlag);
    // UI thread. Blanks every object cell.
    void ClearObjectCells();
    // UI thread; WM_TARGET_UPDATE. `wParam`, the identifier, is not used. `lParam` is read only during
    // the call; null counts as an empty frame. Returns 0.
    int OnTargetUpdate(std::uint32_t wParam, const SensorFrame* lParam);

private:
    void rebuildObjectColumnsFor(std::int32_t currentId);
};

template <class Lookup, class RunFlag>
bool CTargetList::RebuildObjectColumns(Lookup registered, const RunFlag& runFlag)
{
    const std::int32_t currentId = SensorTable::instance().currentId.load(std::memory_order_relaxed);
    return sendToUi(
        [&registered, currentId] {
            if (CTargetList* table = registered())
                table->rebuildObjectColumnsFor(currentId);
        },
        runFlag);
}
