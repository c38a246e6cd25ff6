#include "test_tool/views/sum_list.h"

#include <QTableWidget>

#include <array>

#include "test_tool/views/report_list.h"

namespace {

constexpr int kFirstObjectColumn = 2;
// Dialog template 314, in dialog units.
constexpr QPoint kTemplatePosition(-330, 180);
constexpr QSize kTemplateSize(339, 170);
constexpr QPoint kListPosition(7, 7);
constexpr QSize kListSize(325, 156);

// "0x310_X": the sensor's cycle-start identifier in block baseId, then the coordinate.
QString rowLabel(std::int32_t baseId, int sensor, bool x)
{
    return "0x" + upperHex(static_cast<std::uint32_t>(baseId + 16 * sensor)) + (x ? "_X" : "_Y");
}

// "0x3X0": the block, X for the sensor digit, then the slot.
QString objectHeading(std::int32_t baseId, int slot)
{
    return "0x" + upperHex(static_cast<std::uint32_t>(baseId) >> 8) + "X" + upperHex(static_cast<std::uint32_t>(slot));
}

} // namespace

CSumList::CSumList()
    : CReportDialog("Kelvanore Network Summary Table", CloseHook::BeforeClose)
{
    resize(dialogUnitsToPixels(*m_list, kTemplateSize));
    m_list->setGeometry(QRect(dialogUnitsToPixels(*m_list, kListPosition), dialogUnitsToPixels(*m_list, kListSize)));
    OnInitDialog();
    keepOnScreen(*this, dialogUnitsToPixels(*m_list, kTemplatePosition));
}

bool CSumList::OnInitDialog()
{
    RebuildTable();
    return true;
}

void CSumList::RebuildTable()
{
    rebuildTableFor(SensorTable::instance().baseId.load(std::memory_order_relaxed));
}

void CSumList::rebuildTableFor(std::int32_t baseId)
{
    m_list->setRowCount(0);
    for (int column = m_list->columnCount() - 1; column >= 0; --column)
        m_list->removeColumn(column);
    setReportListStyle(*m_list);

    const QString labelHeading = "CAN ID X, Y";
    const int labelWidth = static_cast<int>(1.2 * listTextWidth(*m_list, labelHeading));
    const int unitWidth = 2 * listTextWidth(*m_list, "Unit");
    insertListColumn(*m_list, 0, labelHeading, labelWidth);
    insertListColumn(*m_list, 1, "Unit", unitWidth);
    int total = labelWidth + unitWidth;

    const SensorTable& table = SensorTable::instance();
    for (int sensor = 1; sensor <= table.sensorCount; ++sensor) {
        const int xRow = 2 * (sensor - 1);
        for (int row : {xRow, xRow + 1}) {
            m_list->insertRow(row);
            setListCellText(*m_list, row, 0, rowLabel(baseId, sensor, row == xRow));
            setListCellText(*m_list, row, 1, "m");
        }
    }

    for (int slot = 0; slot < table.objectSlots; ++slot) {
        const QString heading = objectHeading(baseId, slot);
        const int width = static_cast<int>(1.5 * listTextWidth(*m_list, heading));
        total += width;
        insertListColumn(*m_list, kFirstObjectColumn + slot, heading, width);
    }

    resize(static_cast<int>(1.1 * total), height());
    m_list->resize(total + 10, m_list->height());
    m_labelledBaseId = baseId;
}

void CSumList::relabel(std::int32_t baseId)
{
    const SensorTable& table = SensorTable::instance();
    for (int sensor = 1; sensor <= table.sensorCount; ++sensor) {
        setListCellText(*m_list, 2 * sensor - 2, 0, rowLabel(baseId, sensor, true));
        setListCellText(*m_list, 2 * sensor - 1, 0, rowLabel(baseId, sensor, false));
    }
    for (int slot = 0; slot < table.objectSlots; ++slot)
        m_list->horizontalHeaderItem(kFirstObjectColumn + slot)->setText(objectHeading(baseId, slot));
    m_labelledBaseId = baseId;
}

int CSumList::OnTargetUpdate(std::uint32_t wParam, const SensorFrame* lParam)
{
    // A table built before the first frame, or before the block moved, would otherwise name the
    // wrong block for as long as it stays open; the values stay where they are.
    if (const std::int32_t baseId = SensorTable::instance().baseId.load(std::memory_order_relaxed);
        baseId != m_labelledBaseId)
        relabel(baseId);
    const int sensor = sensorOfId(wParam);
    const int xRow = 2 * sensor - 2;
    const int yRow = 2 * sensor - 1;
    const int slotCount = SensorTable::instance().objectSlots;
    // Blank, then the frame's objects (the last of a slot wins); each cell is then set once, and only
    // when its text differs from what it shows.
    std::array<QString, kObjectSlots> xTexts;
    std::array<QString, kObjectSlots> yTexts;
    if (lParam != nullptr) {
        for (const TargetRecord& target : lParam->targets) {
            if (target.objectIndex >= slotCount)
                continue; // no such column
            xTexts[target.objectIndex] = cFormat("%.2f", target.x);
            yTexts[target.objectIndex] = cFormat("%.2f", target.y);
        }
    }
    CellBatch batch(*m_list); // one repaint for all the cells
    for (int slot = 0; slot < slotCount; ++slot) {
        batch.set(xRow, kFirstObjectColumn + slot, xTexts[slot]);
        batch.set(yRow, kFirstObjectColumn + slot, yTexts[slot]);
    }
    return 0;
}
