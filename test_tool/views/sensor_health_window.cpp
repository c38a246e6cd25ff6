/*
 * Builds the sensor health table and keeps it current. The constructor creates an item for every
 * cell and three labels, and gives the verdict column a fixed width. refreshNow copies the health
 * model's snapshot, turns each sensor's row into texts through cellsOf, and writes only the texts,
 * tooltips and colours that differ from what is shown. Showing and hiding start and stop a timer
 * whose ticks only mark the window on the frame clock, and marks still pending are cancelled on
 * hide and on destruction.
 */
#include "test_tool/views/sensor_health_window.h"

#include <QHeaderView>
#include <QFontMetrics>
#include <QLabel>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cinttypes>
#include <cstdio>


namespace {

constexpr int kColumns = static_cast<int>(std::size(kHealthColumns));

QString number(const char* format, double value)
{
    // snprintf cuts text longer than 31 characters short instead of writing past the buffer.
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return QString::fromLatin1(text);
}

constexpr int kVerdictColumn = kColumns - 1;
const QString kNoFigure = QString::fromUtf8("\u2014");

// The cells of one row, in column order. A sensor that is not being heard has no rate or cycles to
// show: its last ones would read as if it still sent them.
std::array<QString, kColumns> cellsOf(const SensorHealthRow& row)
{
    std::array<QString, kColumns> cells;
    cells[0] = QString::number(row.sensor);
    cells[1] = row.heard ? "yes" : "no";
    cells[9] = QString::number(row.incompleteCycles);
    cells[10] = QString::number(row.shortFrames);
    // An unheard sensor leaves cells 2 to 8 and the verdict empty, so only its number, the heard
    // flag and the two frame counters show.
    if (!row.heard)
        return cells;
    // Silent and ChannelLent rows are heard but not sending now, so their rates and object counts
    // become dashes; the time since last heard still shows.
    const bool current = row.verdict != HealthVerdict::Silent && row.verdict != HealthVerdict::ChannelLent;
    cells[2] = current ? number("%.1f", row.cyclesPerSecond) : kNoFigure;
    cells[3] = current ? number("%.1f", row.periodMs) : kNoFigure;
    cells[4] = current ? number("%.1f", row.jitterMs) : kNoFigure;
    cells[5] = current ? QString::number(row.lastObjects) : kNoFigure;
    cells[6] = current ? number("%.1f", row.meanObjects) : kNoFigure;
    cells[7] = current ? number("%.1f", row.framesPerCycle) : kNoFigure;
    cells[8] = number("%.0f", row.sinceHeardMs);
    cells[kVerdictColumn] = verdictText(row.verdict);
    return cells;
}

// Wide enough for the longest verdict, whatever the font.
int verdictColumnWidth(const QTableWidget& table)
{
    const QFontMetrics metrics(table.font());
    // Starts from the heading's width. NotHeard is not measured because an unheard row's verdict
    // cell stays empty.
    int widest = metrics.horizontalAdvance(kHealthColumns[kVerdictColumn]);
    for (const HealthVerdict verdict : {HealthVerdict::Ok, HealthVerdict::Silent, HealthVerdict::TwoSensors,
                                        HealthVerdict::FramesLost, HealthVerdict::Irregular, HealthVerdict::ChannelLent})
        widest = std::max(widest, metrics.horizontalAdvance(verdictText(verdict)));
    return widest + 3 * table.style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, &table) + 8;
}

} // namespace

SensorHealthWindow::SensorHealthWindow(const DecoderStats& stats, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_stats(stats)
    , m_table(new QTableWidget(kSensorCount, kColumns, this))
    , m_foreign(new QLabel(this))
    , m_otherKnown(new QLabel(this))
    , m_lent(new QLabel("channel lent to the Configuration Tool", this))
{
    setWindowTitle(kTitle);
    QStringList headings;
    for (const char* column : kHealthColumns)
        headings << column;
    m_table->setHorizontalHeaderLabels(headings);
    m_table->verticalHeader()->hide();
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    // Every cell gets an item up front, so setCell and refreshNow can use item() without a null
    // check.
    for (int row = 0; row < kSensorCount; ++row)
        for (int column = 0; column < kColumns; ++column)
            m_table->setItem(row, column, new QTableWidgetItem);
    m_lent->setStyleSheet("font-weight: bold");
    m_lent->hide();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_lent);
    layout->addWidget(m_table);
    layout->addWidget(m_foreign);
    layout->addWidget(m_otherKnown);
    // The items are still empty here, so the columns fit their headings. The verdict column is
    // then widened for its longest text, and the window is sized to the whole table plus a margin.
    m_table->resizeColumnsToContents();
    m_table->setColumnWidth(kVerdictColumn, verdictColumnWidth(*m_table));
    resize(m_table->horizontalHeader()->length() + 40, m_table->verticalHeader()->length() + 120);

    m_timer.setInterval(kUpdatePeriodMs);
    // A timeout only marks the window; the refresh itself happens on the frame clock's tick.
    QObject::connect(&m_timer, &QTimer::timeout, [this] { FrameClock::instance().mark(*this); });
    refreshNow();
}

SensorHealthWindow::~SensorHealthWindow()
{
    // Removes any mark still pending, so the clock never refreshes a window that is gone.
    FrameClock::instance().cancel(*this);
}

void SensorHealthWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Refreshed at once on showing, instead of showing old figures until the first half-second
    // tick.
    refreshNow();
    m_timer.start();
}

void SensorHealthWindow::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_timer.stop();
    // Stopping the timer is not enough on its own: a mark made just before hiding would still
    // refresh the hidden window.
    FrameClock::instance().cancel(*this);
}

QColor SensorHealthWindow::rowColour(HealthVerdict verdict)
{
    switch (verdict) {
    case HealthVerdict::Ok: return {200, 240, 200};
    case HealthVerdict::Silent: return {205, 205, 205};
    case HealthVerdict::TwoSensors: return {255, 170, 170};
    case HealthVerdict::FramesLost: return {255, 205, 150};
    case HealthVerdict::Irregular: return {255, 225, 150};
    case HealthVerdict::ChannelLent: return {205, 205, 235};
    case HealthVerdict::NotHeard: break;
    }
    return {255, 255, 255};
}

QString SensorHealthWindow::foreignText() const
{
    return m_foreign->text();
}

QString SensorHealthWindow::otherKnownText() const
{
    return m_otherKnown->text();
}

bool SensorHealthWindow::showsChannelLent() const
{
    return !m_lent->isHidden();
}

void SensorHealthWindow::setCell(int row, int column, const QString& text)
{
    QTableWidgetItem* item = m_table->item(row, column);
    if (item->text() != text)
        item->setText(text);
}

void SensorHealthWindow::refreshNow()
{
    const HealthSnapshot snapshot = m_stats.health().snapshot();
    // Live takes the snapshot's live now, LatestRecord its latest record. The rows are kept for
    // rows().
    m_rows = snapshot.rows(m_now == Now::Live ? snapshot.liveNow() : snapshot.latest);

    for (int row = 0; row < kSensorCount; ++row) {
        const auto cells = cellsOf(m_rows[row]);
        for (int column = 0; column < kColumns; ++column)
            setCell(row, column, cells[column]);
        QTableWidgetItem* verdictItem = m_table->item(row, kVerdictColumn);
        const QString reason = QString::fromStdString(verdictReason(m_rows[row]));
        if (verdictItem->toolTip() != reason)
            verdictItem->setToolTip(reason);
        const HealthVerdict verdict = m_rows[row].verdict;
        // On the first refresh m_coloured is false, so every row is coloured even when its verdict
        // equals the zero-initialised m_shownVerdicts entry. After that a row is recoloured only
        // when its verdict changes, for example from Ok to FramesLost.
        if (m_coloured && m_shownVerdicts[row] == verdict)
            continue;
        m_shownVerdicts[row] = verdict;
        for (int column = 0; column < kColumns; ++column)
            m_table->item(row, column)->setBackground(rowColour(verdict));
    }
    m_coloured = true;
    m_lent->setVisible(snapshot.channelLent);
    const QString foreign = "Foreign frames (no sensor 1 to 9): " + QString::number(snapshot.other.foreign);
    if (m_foreign->text() != foreign)
        m_foreign->setText(foreign);
    const QString otherKnown = QString::fromStdString(otherKnownFramesText(snapshot.other));
    if (m_otherKnown->text() != otherKnown)
        m_otherKnown->setText(otherKnown);
}
