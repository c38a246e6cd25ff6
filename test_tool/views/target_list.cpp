/*
 * Fills the detection table with nine parameter rows, a label column, a unit column, and one
 * column per object slot headed by currentId plus the slot in hex. OnInitDialog builds the label
 * columns and rows, then calls RebuildObjectColumns, which replaces only the object columns.
 * OnTargetUpdate formats each target of a frame into its slot's column and writes all cells
 * through one batch.
 */
#include "test_tool/views/target_list.h"

#include <QTableWidget>

#include <array>

#include "test_tool/views/report_list.h"

namespace {

// One table row: its label, its unit, and how a target's value for it becomes text.
struct ParameterRow {
    const char* name;
    const char* unit;
    QString (*format)(const TargetRecord&);
};

// The order here is the table's row order. The three status fields are widened to unsigned so that
// %u and %X match their argument.
const std::array<ParameterRow, 9> kParameterRows{{
    {"Object Radius", "m", [](const TargetRecord& t) { return cFormat("%.2f", t.radius); }},
    {"Object Angle", "Deg", [](const TargetRecord& t) { return cFormat("%.0f", t.angle); }},
    {"X Coordinate", "m", [](const TargetRecord& t) { return cFormat("%.2f", t.x); }},
    {"Y Coordinate", "m", [](const TargetRecord& t) { return cFormat("%.2f", t.y); }},
    {"Object Relative Speed", "KPH", [](const TargetRecord& t) { return cFormat("%.0f", t.relativeSpeed); }},
    {"Object Signal Level", "dB", [](const TargetRecord& t) { return cFormat("%.0f", t.signalLevel); }},
    {"Object Appearance Status", "n/a", [](const TargetRecord& t) { return cFormat("%u", unsigned{t.appearanceStatus}); }},
    {"Trigger Event", "n/a", [](const TargetRecord& t) { return cFormat("%X", unsigned{t.triggerEvent}); }},
    {"Detection Flag", "n/a", [](const TargetRecord& t) { return cFormat("%u", unsigned{t.detectionFlag}); }},
}};

constexpr int kFirstObjectColumn = 2;
// Dialog template 101, in dialog units.
constexpr QPoint kTemplatePosition(-360, 50);
constexpr QSize kTemplateSize(365, 106);
constexpr QSize kListSize(364, 105);

} // namespace

CTargetList::CTargetList()
    : CReportDialog("Kelvanore Detection Table", CloseHook::AfterClose)
{
    resize(dialogUnitsToPixels(*m_list, kTemplateSize));
    m_list->setGeometry(QRect(QPoint(0, 0), dialogUnitsToPixels(*m_list, kListSize)));
    OnInitDialog();
    keepOnScreen(*this, dialogUnitsToPixels(*m_list, kTemplatePosition));
}

bool CTargetList::OnInitDialog()
{
    setReportListStyle(*m_list);
    m_list->setRowCount(0);
    // New label columns go in front of whatever an earlier build left; RebuildObjectColumns then
    // removes everything behind them.
    insertListColumn(*m_list, 0, "Sensor Parameter", 160);
    for (int row = 0; row < static_cast<int>(kParameterRows.size()); ++row) {
        m_list->insertRow(row);
        setListCellText(*m_list, row, 0, kParameterRows[row].name);
    }
    insertListColumn(*m_list, 1, "Unit", 50);
    for (int row = 0; row < static_cast<int>(kParameterRows.size()); ++row)
        setListCellText(*m_list, row, 1, kParameterRows[row].unit);
    // The 160 and 50 given at insertion are provisional. Both widths are then taken from the font:
    // the first is 1.1 times the width of "Object Appearance Status".
    m_list->setColumnWidth(0, static_cast<int>(1.1 * listTextWidth(*m_list, "Object Appearance Status")));
    m_list->setColumnWidth(1, 2 * listTextWidth(*m_list, "Unit"));
    RebuildObjectColumns();
    return true;
}

void CTargetList::RebuildObjectColumns()
{
    rebuildObjectColumnsFor(SensorTable::instance().currentId.load(std::memory_order_relaxed));
}

void CTargetList::rebuildObjectColumnsFor(std::int32_t currentId)
{
    // Removed from the back so that the indices still to be removed do not shift.
    for (int column = m_list->columnCount() - 1; column >= kFirstObjectColumn; --column)
        m_list->removeColumn(column);

    int total = m_list->columnWidth(0) + m_list->columnWidth(1);
    const int objectWidth = static_cast<int>(1.5 * listTextWidth(*m_list, "0xFFF"));
    const int slotCount = SensorTable::instance().objectSlots;
    for (int slot = 0; slot < slotCount; ++slot) {
        // For example, currentId 0x500 gives the headings 0x500, 0x501 and so on, one per slot.
        const QString heading = "0x" + upperHex(static_cast<std::uint32_t>(currentId + slot));
        total += objectWidth;
        insertListColumn(*m_list, kFirstObjectColumn + slot, heading, objectWidth);
    }

    // The dialog gets 5% more than the columns' total width, and the list 10 pixels more.
    resize(static_cast<int>(1.05 * total), height());
    m_list->resize(total + 10, m_list->height());
}

void CTargetList::ClearObjectCells()
{
    for (int column = m_list->columnCount() - 1; column >= kFirstObjectColumn; --column) {
        for (int row = 0; row < m_list->rowCount(); ++row)
            setListCellText(*m_list, row, column, QString());
    }
}

int CTargetList::OnTargetUpdate(std::uint32_t /*wParam*/, const SensorFrame* lParam)
{
    // Blank, then the frame's objects (the last of a slot wins); each cell is then set once, and only
    // when its text differs from what it shows.
    const int slotCount = m_list->columnCount() - kFirstObjectColumn;
    const int rows = static_cast<int>(kParameterRows.size());
    std::array<std::array<QString, kParameterRows.size()>, kObjectSlots> texts;
    if (lParam != nullptr) {
        for (const TargetRecord& target : lParam->targets) {
            // The second bound keeps the index inside texts even when there are more columns than
            // kObjectSlots.
            if (target.objectIndex >= slotCount || target.objectIndex >= kObjectSlots)
                continue; // no such column
            for (int row = 0; row < rows; ++row)
                texts[target.objectIndex][row] = kParameterRows[row].format(target);
        }
    }
    CellBatch batch(*m_list); // one repaint for all the cells
    // For example, with two targets both in slot 1, the later one's values fill column 3 and every
    // other slot column is blanked.
    for (int slot = 0; slot < slotCount; ++slot) {
        for (int row = 0; row < m_list->rowCount(); ++row)
            batch.set(row, kFirstObjectColumn + slot,
                            slot < kObjectSlots && row < rows ? texts[slot][row] : QString());
    }
    return 0;
}
