#pragma once
// What the detection table and the network summary table have in common: a modeless top-level dialog
// that owns itself (deleted once closed), holds one report-style list, tells the application when it
// closes through a hook, and closes the same way on Escape as on the close box.
//
// The two tables call the hook at different moments of the close, as they always have: the summary
// table before its window goes, the detection table after.

#include <QDialog>

#include <functional>

class QCloseEvent;
class QTableWidget;

class CReportDialog : public QDialog {
public:
    enum class CloseHook { BeforeClose, AfterClose };

    const QTableWidget& list() const { return *m_list; }

    // Called by OnClose, before or after the window is closed as the table chose.
    void setCloseHook(std::function<void()> hook) { m_closeHook = std::move(hook); }

    // UI thread. Grows the dialog to show every row and column whole, without scroll bars (pictures of
    // the whole table); the live window keeps the size it was designed with.
    void fitToContents();

    // Escape closes the dialog the same way as the close box, so the registration is always cleared.
    void reject() override;

protected:
    CReportDialog(const char* title, CloseHook closeHook);

    void closeEvent(QCloseEvent* event) override;

    QTableWidget* m_list; // owned by the dialog

private:
    void OnClose(QCloseEvent* event);

    CloseHook m_closeHookOrder;
    std::function<void()> m_closeHook;
};
