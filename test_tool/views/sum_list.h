#pragma once
// The network summary table: the object positions of all nine sensors, two rows per sensor (x and y),
// one column per object slot.
//
// How the application drives it:
// - it creates it (`new CSumList`), shows it and registers it; the dialog owns itself and is deleted
//   once closed, after calling the close hook first, which is where the application clears its
//   registration;
// - on Refresh and after a restart of the CAN side it calls OnInitDialog on the UI thread;
// - its implementation of the decoder's display interface calls, on the processing thread,
//   CSumList::RebuildTable(lookup, runFlag) as it is (it repaints too), and OnTargetUpdate inside
//   sendToUi(…, runFlag). Both look the dialog up in the registration on the UI thread, not before
//   the send: the dialog may have been closed and deleted while the send was queued.

#include <atomic>
#include <cstdint>

#include "test_tool/views/report_dialog.h"
#include "test_tool/views/send_to_ui.h"
#include "radar/target_store.h"

class CSumList : public CReportDialog {
public:
    // A top-level window without parent, sized as the dialog was designed, with its table built.
    CSumList();

    // UI thread. Builds the table afresh (RebuildTable). Returns true.
    bool OnInitDialog();
    // UI thread. Rebuilds rows and columns from baseId and resizes the dialog; all object cells blank.
    void RebuildTable();
    // Any thread (the decoder's auto-selection): the same, with baseId read now and every widget
    // operation done on the UI thread through sendToUi, followed by an immediate repaint. `registered`
    // is called on the UI thread and returns the dialog to rebuild, or null when it has been closed
    // meanwhile (a pointer read on the calling thread could already be gone by then). False when the
    // send gave up because `runFlag` was cleared before the UI thread took it; nothing is then touched.
    template <class Lookup, class RunFlag>
    static bool RebuildTable(Lookup registered, const RunFlag& runFlag);
    // UI thread; WM_TARGET_UPDATE. `wParam` is the identifier of the cycle-start record: its sensor
    // digit picks the two rows. When baseId is no longer the one the headings name, the row labels
    // and object headings are renamed first (the cells keep their values). `lParam` is read only during the call; null counts as an empty frame.
    // Returns 0.
    int OnTargetUpdate(std::uint32_t wParam, const SensorFrame* lParam);

private:
    void rebuildTableFor(std::int32_t baseId);
    void relabel(std::int32_t baseId);

    std::int32_t m_labelledBaseId = 0; // the block the row labels and headings name
};

template <class Lookup, class RunFlag>
bool CSumList::RebuildTable(Lookup registered, const RunFlag& runFlag)
{
    const std::int32_t baseId = SensorTable::instance().baseId.load(std::memory_order_relaxed);
    return sendToUi(
        [&registered, baseId] {
            if (CSumList* table = registered()) {
                table->rebuildTableFor(baseId);
                table->repaint();
            }
        },
        runFlag);
}
