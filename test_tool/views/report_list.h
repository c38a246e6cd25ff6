#pragma once
// What the two table dialogs share: the report-style list (a QTableWidget standing in for a
// report-mode list view), its cell and column operations, text widths in the list's font, and
// dialog units.

#include <QPoint>
#include <QRect>
#include <QRegion>
#include <QSize>
#include <QString>

#include <cstdint>

class QTableWidget;
class QWidget;

// A read-only list with grid lines, whole-row selection and no row header; headings left-aligned.
QTableWidget* createReportList(QWidget* parent);

// Grid lines, full-row selection, one-click activation, flat scroll bars: what the tables ask for.
void setReportListStyle(QTableWidget& list);

// Width in pixels of `text` in the list's font.
int listTextWidth(const QTableWidget& list, const QString& text);

// Inserts a left-aligned column with its heading and width at `position`.
void insertListColumn(QTableWidget& list, int position, const QString& heading, int width);

// Writes a cell when its text differs; writes to a row or column that does not exist are ignored,
// as a list view does.
bool setListCellText(QTableWidget& list, int row, int column, const QString& text); // true: changed

// Many cell writes with one repaint: while it lives the list's model tells the view nothing, and at
// its end the list repaints once, only where a cell written through set() changed. UI thread.
class CellBatch {
public:
    explicit CellBatch(QTableWidget& list);
    ~CellBatch();
    CellBatch(const CellBatch&) = delete;
    CellBatch& operator=(const CellBatch&) = delete;

    // setListCellText, remembering the cell when its text changed.
    void set(int row, int column, const QString& text);

private:
    QTableWidget& m_list;
    bool m_wasBlocked;
    QRegion m_changed; // the changed cells alone, in viewport coordinates
};// Text of a cell; empty for a cell never written or outside the table.
QString listCellText(const QTableWidget& list, int row, int column);
// Heading of a column; empty outside the table.
QString listColumnHeading(const QTableWidget& list, int column);

// One number as the C library formats it (std::snprintf), e.g. cFormat("%.0f", 26.5) is "26": the
// tables show what the sensors' own tools print, which is not always what Qt's formatting rounds to.
QString cFormat(const char* format, double value);
QString cFormat(const char* format, unsigned value);

// Makes the list as large as its rows and columns, with no scroll bars, and the dialog around it
// large enough to show it whole (for pictures of the whole table; live windows keep their sizes).
void fitDialogToList(QWidget& dialog, QTableWidget& list);

// "%X": upper-case hexadecimal without leading zeros.
QString upperHex(std::uint32_t value);

// Dialog units to pixels with the list font's average character width (x / 4) and height (y / 8).
QSize dialogUnitsToPixels(const QTableWidget& list, QSize dialogUnits);
QPoint dialogUnitsToPixels(const QTableWidget& list, QPoint dialogUnits);

// Moves a top-level window as close to `wanted` as keeps it inside the screen's available area.
void keepOnScreen(QWidget& window, QPoint wanted);
