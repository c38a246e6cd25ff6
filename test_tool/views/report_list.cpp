/*
 * Builds the report-style tables and the helpers the dialogs share. createReportList sets up a
 * read-only QTableWidget with line-high fixed rows, ReportCellDelegate and single whole-row
 * selection. setListCellText writes only changed texts, and CellBatch groups such writes with
 * model signals blocked, then repaints the changed cell rectangles once. The remaining functions
 * format numbers through snprintf, convert dialog units with the list's font metrics, and size or
 * place dialogs to fit the table and the screen.
 */
#include "test_tool/views/report_list.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>
#include <QTableWidget>

#include <algorithm>
#include <cstdio>

#include "test_tool/views/report_cell_delegate.h"

QTableWidget* createReportList(QWidget* parent)
{
    auto* list = new QTableWidget(parent);
    list->verticalHeader()->hide();
    // Rows as high as a line of text, as in a report list, not the roomier default of item views.
    list->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Row height is the font's line height plus 4, e.g. 13 + 4 = 17 pixels.
    list->verticalHeader()->setDefaultSectionSize(QFontMetrics(list->font()).height() + 4);
    list->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    list->horizontalHeader()->setHighlightSections(false);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setWordWrap(false);
    // The delegate is parented to the list, so it is deleted with it.
    list->setItemDelegate(new ReportCellDelegate(list));
    setReportListStyle(*list);
    return list;
}

void setReportListStyle(QTableWidget& list)
{
    list.setShowGrid(true);
    list.setSelectionBehavior(QAbstractItemView::SelectRows);
    list.setSelectionMode(QAbstractItemView::SingleSelection);
}

int listTextWidth(const QTableWidget& list, const QString& text)
{
    return QFontMetrics(list.font()).horizontalAdvance(text);
}

void insertListColumn(QTableWidget& list, int position, const QString& heading, int width)
{
    list.insertColumn(position);
    auto* header = new QTableWidgetItem(heading);
    header->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    list.setHorizontalHeaderItem(position, header);
    list.setColumnWidth(position, width);
}

bool setListCellText(QTableWidget& list, int row, int column, const QString& text)
{
    // Out-of-range writes return false and create no item.
    if (row < 0 || row >= list.rowCount() || column < 0 || column >= list.columnCount())
        return false;
    if (QTableWidgetItem* cell = list.item(row, column)) {
        // An unchanged text costs no layout, no repaint and no change signal.
        if (cell->text() == text)
            return false;
        cell->setText(text);
        return true;
    }
    // A cell never written gets a new left-aligned item, which the table owns once setItem takes
    // it.
    auto* cell = new QTableWidgetItem(text);
    cell->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    list.setItem(row, column, cell);
    return true;
}

// blockSignals returns the previous state; the destructor restores that state, so a batch inside a
// batch leaves the signals blocked.
CellBatch::CellBatch(QTableWidget& list) : m_list(list), m_wasBlocked(list.model()->blockSignals(true)) {}

CellBatch::~CellBatch()
{
    // Signals are restored before the repaint, so later writes notify the view normally again.
    m_list.model()->blockSignals(m_wasBlocked);
    // The view was told nothing: it repaints the cells that changed, once.
    if (!m_changed.isEmpty())
        m_list.viewport()->update(m_changed);
}

void CellBatch::set(int row, int column, const QString& text)
{
    // The rectangle is taken at write time, in viewport coordinates, and added to the region
    // repainted at the end.
    if (setListCellText(m_list, row, column, text))
        m_changed += m_list.visualRect(m_list.model()->index(row, column));
}

QString listCellText(const QTableWidget& list, int row, int column)
{
    const QTableWidgetItem* cell = list.item(row, column);
    return cell != nullptr ? cell->text() : QString();
}

QString listColumnHeading(const QTableWidget& list, int column)
{
    const QTableWidgetItem* header = list.horizontalHeaderItem(column);
    return header != nullptr ? header->text() : QString();
}

namespace {

template <class Value>
QString formatted(const char* format, Value value)
{
    char text[64]; // the tables' formats of a double never come near it; longer output is cut
    // snprintf never writes past the 64 bytes and always terminates, so over-long output is cut,
    // not overflowing.
    std::snprintf(text, sizeof text, format, value);
    return QString::fromLatin1(text);
}

} // namespace

QString cFormat(const char* format, double value)
{
    return formatted(format, value);
}

QString cFormat(const char* format, unsigned value)
{
    return formatted(format, value);
}

void fitDialogToList(QWidget& dialog, QTableWidget& list)
{
    list.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The frame counts twice, once for each side.
    const int frame = 2 * list.frameWidth();
    int width = frame + (list.verticalHeader()->isVisible() ? list.verticalHeader()->width() : 0);
    for (int column = 0; column < list.columnCount(); ++column)
        width += list.columnWidth(column);
    int height = frame + list.horizontalHeader()->sizeHint().height();
    for (int row = 0; row < list.rowCount(); ++row)
        height += list.rowHeight(row);
    list.resize(width, height);
    // The list's offset inside the dialog is reused as the right and bottom margin, e.g. a list at
    // (10, 10) and 300 pixels wide gives a dialog 320 pixels wide.
    const QPoint margin = list.pos();
    dialog.resize(list.x() + width + margin.x(), list.y() + height + margin.y());
}

QString upperHex(std::uint32_t value)
{
    return QString::number(value, 16).toUpper();
}

QSize dialogUnitsToPixels(const QTableWidget& list, QSize dialogUnits)
{
    const QFontMetrics metrics(list.font());
    // Multiplies before dividing, e.g. 100 units with an average width of 7 give 700 / 4 = 175
    // pixels.
    return {dialogUnits.width() * metrics.averageCharWidth() / 4, dialogUnits.height() * metrics.height() / 8};
}

QPoint dialogUnitsToPixels(const QTableWidget& list, QPoint dialogUnits)
{
    const QSize pixels = dialogUnitsToPixels(list, QSize(dialogUnits.x(), dialogUnits.y()));
    return {pixels.width(), pixels.height()};
}

void keepOnScreen(QWidget& window, QPoint wanted)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a screen the window goes exactly where asked.
    if (screen == nullptr) {
        window.move(wanted);
        return;
    }
    const QRect area = screen->availableGeometry();
    const QSize size = window.frameGeometry().size();
    // The upper bound never drops below the area's left edge, so clamp always gets lo <= hi and a
    // window wider than the area sits at that edge. E.g. area 0..1919, width 400, wanted 1800
    // gives 1520.
    const int x = std::clamp(wanted.x(), area.left(), std::max(area.left(), area.right() + 1 - size.width()));
    const int y = std::clamp(wanted.y(), area.top(), std::max(area.top(), area.bottom() + 1 - size.height()));
    window.move(x, y);
}
