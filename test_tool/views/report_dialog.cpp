#include "test_tool/views/report_dialog.h"

#include <QCloseEvent>
#include <QTableWidget>

#include "test_tool/views/report_list.h"

CReportDialog::CReportDialog(const char* title, CloseHook closeHook)
    : QDialog(nullptr), m_list(createReportList(this)), m_closeHookOrder(closeHook)
{
    setWindowTitle(title);
    setAttribute(Qt::WA_DeleteOnClose);
}

void CReportDialog::fitToContents()
{
    fitDialogToList(*this, *m_list);
}

void CReportDialog::closeEvent(QCloseEvent* event)
{
    OnClose(event);
}

void CReportDialog::reject()
{
    close();
}

void CReportDialog::OnClose(QCloseEvent* event)
{
    if (m_closeHookOrder == CloseHook::BeforeClose && m_closeHook)
        m_closeHook();
    // Accepting is the default close: the window goes and, owning itself, deletes itself. (QDialog's own
    // handler would route through reject(), which here closes.)
    event->accept();
    if (m_closeHookOrder == CloseHook::AfterClose && m_closeHook)
        m_closeHook();
}
