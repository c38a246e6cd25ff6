#include "test_tool/views/sensor_health_window.h"

#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>

#include <cinttypes>
#include <cstdio>

#include "radar/target_store.h"

namespace {

constexpr int kColumns = static_cast<int>(std::size(kHealthColumns));

QString number(const char* format, double value)
{
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return QString::fromLatin1(text);
}

// The cells of one row, in column order.
std::array<QString, kColumns> cellsOf(const SensorHealthRow& row)
{
    std::array<QString, kColumns> cells;
    cells[0] = QString::number(row.sensor);
    cells[1] = row.heard ? "yes" : "no";
    cells[9] = QString::number(row.incompleteCycles);
    cells[10] = QString::number(row.shortFrames);
    if (!row.heard)
        return cells;
    cells[2] = number("%.1f", row.cyclesPerSecond);
    cells[3] = number("%.1f", row.periodMs);
    cells[4] = number("%.1f", row.jitterMs);
    cells[5] = QString::number(row.lastObjects);
    cells[6] = number("%.1f", row.meanObjects);
    cells[7] = number("%.1f", row.framesPerCycle);
    cells[8] = number("%.0f", row.sinceHeardMs);
    cells[11] = verdictText(row.verdict);
    return cells;
}

} // namespace

SensorHealthWindow::SensorHealthWindow(const DecoderStats& stats, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_stats(stats)
    , m_table(new QTableWidget(kSensorCount, kColumns, this))
    , m_foreign(new QLabel(this))
{
    setWindowTitle(kTitle);
    QStringList headings;
    for (const char* column : kHealthColumns)
        headings << column;
    m_table->setHorizontalHeaderLabels(headings);
    m_table->verticalHeader()->hide();
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    for (int row = 0; row < kSensorCount; ++row)
        for (int column = 0; column < kColumns; ++column)
            m_table->setItem(row, column, new QTableWidgetItem);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_table);
    layout->addWidget(m_foreign);
    m_table->resizeColumnsToContents();
    resize(m_table->horizontalHeader()->length() + 40, m_table->verticalHeader()->length() + 120);

    m_timer.setInterval(kUpdatePeriodMs);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { FrameClock::instance().mark(*this); });
    refreshNow();
}

SensorHealthWindow::~SensorHealthWindow()
{
    FrameClock::instance().cancel(*this);
}

void SensorHealthWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    refreshNow();
    m_timer.start();
}

void SensorHealthWindow::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_timer.stop();
    FrameClock::instance().cancel(*this);
}

QColor SensorHealthWindow::rowColour(HealthVerdict verdict)
{
    switch (verdict) {
    case HealthVerdict::Ok: return {200, 240, 200};
    case HealthVerdict::Silent: return {205, 205, 205};
    case HealthVerdict::TwoSensors: return {255, 170, 170};
    case HealthVerdict::Irregular: return {255, 225, 150};
    case HealthVerdict::NotHeard: break;
    }
    return {255, 255, 255};
}

QString SensorHealthWindow::foreignText() const
{
    return m_foreign->text();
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
    m_rows = snapshot.rows(m_now == Now::Live ? snapshot.liveNow() : snapshot.latest,
                           m_stats.skipped().shortFramesBySensor());

    for (int row = 0; row < kSensorCount; ++row) {
        const auto cells = cellsOf(m_rows[row]);
        for (int column = 0; column < kColumns; ++column)
            setCell(row, column, cells[column]);
        const HealthVerdict verdict = m_rows[row].verdict;
        if (m_coloured && m_shownVerdicts[row] == verdict)
            continue;
        m_shownVerdicts[row] = verdict;
        for (int column = 0; column < kColumns; ++column)
            m_table->item(row, column)->setBackground(rowColour(verdict));
    }
    m_coloured = true;
    const QString foreign = "Foreign frames (no sensor 1 to 9): "
                            + QString::number(m_stats.skipped().foreignFrames.load(std::memory_order_relaxed));
    if (m_foreign->text() != foreign)
        m_foreign->setText(foreign);
}
