/*
 * Plots the view's object history in three stacked panels and paces its repaints. While shown, the
 * window is the view's history watcher: each change marks it on the shared FrameClock unless a
 * paint is pending, and the tick's refreshNow re-marks it if the last paint was too recent, else
 * queues one. paintEvent fits each plot's range to the last 30 s, redraws the cached background
 * only when the size or a range changed, then draws one line per slot.
 */
#include "test_tool/views/object_history_window.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <limits>

#include "radar/target_store.h"
#include "test_tool/views/child_view.h"

namespace {

constexpr const char* kPlotTitles[] = {"Range (m)", "Angle (deg)", "Relative speed (km/h)"};
constexpr int kLeft = 56;        // room for the value labels
constexpr int kRight = 12;
constexpr int kLegendHeight = 28;
constexpr int kBottom = 40;      // time labels and caption
constexpr int kTitleHeight = 18; // above each plot
constexpr int kGap = 8;          // below each plot
constexpr int kTimeStepSeconds = 5;

const QColor kFrame(120, 120, 120);
const QColor kGrid(225, 225, 225);
const QColor kText(40, 40, 40);

float valueOf(const HistorySample& sample, int plot)
{
    switch (plot) {
    case ObjectHistoryWindow::Range: return sample.radius;
    case ObjectHistoryWindow::Angle: return sample.angle;
    default: return sample.speed;
    }
}

} // namespace

// slot must lie in 0 to kObjectSlots - 1; the table is indexed unchecked.
QColor ObjectHistoryWindow::slotColour(int slot)
{
    static const QColor colours[kObjectSlots] = {{31, 119, 180}, {255, 127, 14}, {44, 160, 44},  {214, 39, 40},
                                                 {148, 103, 189}, {140, 86, 75},  {227, 119, 194}, {90, 90, 90}};
    return colours[slot];
}

ObjectHistoryWindow::ObjectHistoryWindow(CChildView& view, QWidget* parent)
    : QWidget(parent, Qt::Window), m_view(view)
{
    setWindowTitle(kTitle);
    // paintEvent first covers every pixel with the background image, so Qt need not clear the
    // widget.
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(720, 760);
}

ObjectHistoryWindow::~ObjectHistoryWindow()
{
    // Without both steps the view or the clock could call into a destroyed window.
    m_view.setHistoryWatcher(nullptr);
    FrameClock::instance().cancel(*this);
}

void ObjectHistoryWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_view.setHistoryWatcher([this] { historyChanged(); });
    redraw();
}

void ObjectHistoryWindow::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_view.setHistoryWatcher(nullptr);
    FrameClock::instance().cancel(*this);
    // A hidden window may never run its pending paint, so the flag is cleared here, or later
    // notices would not mark it.
    m_repaintScheduled = false;
}

void ObjectHistoryWindow::historyChanged()
{
    // Inside the decoder's notice: only a mark; the plots are drawn after the clock's tick.
    if (!m_repaintScheduled)
        FrameClock::instance().mark(*this);
}

void ObjectHistoryWindow::refreshNow()
{
    // 1000 / 30 is 33 in integer division, so paints lie at least 34 ms apart; a tick 33 ms after
    // a paint re-marks and the next one paints.
    const auto minimum = std::chrono::milliseconds(1000 / kMaxRepaintsPerSecond + 1);
    if (std::chrono::steady_clock::now() - m_lastRepaint < minimum) {
        FrameClock::instance().mark(*this); // too soon: the next tick looks again
        return;
    }
    redraw();
}

void ObjectHistoryWindow::redraw()
{
    // The flag holds off marks until paintEvent clears it; update() only queues the paint.
    m_repaintScheduled = true;
    update();
}

QRect ObjectHistoryWindow::plotArea(int plot) const
{
    const int top = kLegendHeight;
    // At 760 px high: (760 - 28 - 40) / 3 = 230 px per panel, so plot 0's area spans y 46 to 250
    // and plot 2's 506 to 710; panels never shrink below 36 px.
    const int panel = std::max(3 * (kTitleHeight + kGap + 10), height() - top - kBottom) / kPlots;
    const int areaTop = top + plot * panel + kTitleHeight;
    return QRect(QPoint(kLeft, areaTop), QPoint(width() - kRight, top + (plot + 1) * panel - kGap));
}

void ObjectHistoryWindow::drawBackground()
{
    m_background = QImage(size(), QImage::Format_RGB32);
    m_background.fill(Qt::white);
    QPainter painter(&m_background);
    const QFontMetrics metrics(font());

    // The legend names each slot's colour.
    int x = kLeft;
    for (int slot = 0; slot < kObjectSlots; ++slot) {
        painter.fillRect(QRect(x, 10, 10, 10), slotColour(slot));
        painter.setPen(kText);
        const QString name = QString("Slot %1").arg(slot);
        painter.drawText(x + 14, 10 + metrics.ascent() - 1, name);
        x += 14 + metrics.horizontalAdvance(name) + 16;
    }

    for (int plot = 0; plot < kPlots; ++plot) {
        const QRect area = plotArea(plot);
        const ValueRange& range = m_ranges[plot];
        painter.setPen(kText);
        painter.drawText(area.left(), area.top() - 5, kPlotTitles[plot]);
        // Value grid and labels.
        for (double value = range.low; value <= range.high + range.step / 2; value += range.step) {
            // Half a step of slack keeps the top line despite rounding in value += step; 0 to 1 by
            // 0.25 draws five lines.
            const int y = area.bottom() - static_cast<int>(std::lround((value - range.low) / (range.high - range.low) * area.height()));
            painter.setPen(kGrid);
            painter.drawLine(area.left(), y, area.right(), y);
            painter.setPen(kText);
            // A tiny remainder of the summed steps where zero belongs is printed as 0.
            const QString label = QString::number(std::abs(value) < range.step / 1000 ? 0.0 : value, 'g', 6);
            painter.drawText(area.left() - 6 - metrics.horizontalAdvance(label), y + metrics.ascent() / 2, label);
        }
        // Time grid: every 5 s, labelled under the last plot, which shares its axis with the others.
        for (int seconds = -static_cast<int>(kSpanSeconds); seconds <= 0; seconds += kTimeStepSeconds) {
            // seconds runs -30, -25 ... 0, mapping -30 to the left edge, -15 to the middle and 0
            // to the right edge.
            const int gx = area.left() + static_cast<int>(std::lround((seconds + kSpanSeconds) / kSpanSeconds * area.width()));
            painter.setPen(kGrid);
            painter.drawLine(gx, area.top(), gx, area.bottom());
            if (plot == kPlots - 1) {
                painter.setPen(kText);
                const QString label = QString::number(seconds);
                painter.drawText(gx - metrics.horizontalAdvance(label) / 2, area.bottom() + 4 + metrics.ascent(), label);
            }
        }
        painter.setPen(kFrame);
        // Shrunk by one because a one-pixel outline of a QRect reaches one column and row past it.
        painter.drawRect(area.adjusted(0, 0, -1, -1));
    }
    const QString caption = "Time (s)";
    const QRect last = plotArea(kPlots - 1);
    painter.setPen(kText);
    painter.drawText(last.center().x() - metrics.horizontalAdvance(caption) / 2, last.bottom() + 8 + 2 * metrics.height(), caption);
    m_backgroundRanges = m_ranges;
}

void ObjectHistoryWindow::paintEvent(QPaintEvent* /*event*/)
{
    m_lastRepaint = std::chrono::steady_clock::now();
    m_repaintScheduled = false;
    ++m_paints;
    const ObjectHistory& history = m_view.objectHistory();
    const std::uint64_t now = history.latest();
    const auto spanUs = static_cast<std::uint64_t>(kSpanSeconds * 1e6);
    // Times are in microseconds; while the history spans under 30 s, the start clamps to 0 instead
    // of wrapping.
    const std::uint64_t since = now > spanUs ? now - spanUs : 0;

    // Each plot's values fit a range of round steps; the picture behind changes only with them.
    for (int plot = 0; plot < kPlots; ++plot) {
        double low = std::numeric_limits<double>::max();
        double high = std::numeric_limits<double>::lowest();
        for (int slot = 0; slot < kObjectSlots; ++slot)
            history.forEachSince(slot, since, [&](const HistorySample& sample) {
                low = std::min<double>(low, valueOf(sample, plot));
                high = std::max<double>(high, valueOf(sample, plot));
            });
        // With no samples low exceeds high; the range then becomes -0.5 to 0.5 with step 0.25.
        if (low > high)
            low = high = 0;
        // A little room above and below, so that no line runs along the frame.
        const double pad = std::max((high - low) * 0.05, 0.5);
        low -= pad;
        high += pad;
        const double rough = (high - low) / 4;
        // The step is 1, 2, 2.5 or 5 times the power of ten at or below a quarter of the padded
        // span, the first that covers it, else ten times it: 0 to 100 pads to -5 ... 105, rough
        // 27.5, step 50, range -50 to 150.
        const double magnitude = std::pow(10.0, std::floor(std::log10(rough)));
        double step = magnitude * 10;
        for (double multiple : {1.0, 2.0, 2.5, 5.0})
            if (magnitude * multiple >= rough) {
                step = magnitude * multiple;
                break;
            }
        ValueRange range;
        range.step = step;
        range.low = std::floor(low / step) * step;
        // At least one step wide, so yScale never divides by zero.
        range.high = std::max(std::ceil(high / step) * step, range.low + step);
        m_ranges[plot] = range;
    }
    if (m_background.size() != size() || m_backgroundRanges != m_ranges)
        drawBackground();

    QPainter painter(this);
    painter.drawImage(0, 0, m_background);
    for (int plot = 0; plot < kPlots; ++plot) {
        const QRect area = plotArea(plot);
        const ValueRange& range = m_ranges[plot];
        painter.save();
        painter.setClipRect(area);
        const double xScale = area.width() / (kSpanSeconds * 1e6);
        const double yScale = area.height() / (range.high - range.low);
        for (int slot = 0; slot < kObjectSlots; ++slot) {
            m_points.clear();
            history.forEachSince(slot, since, [&](const HistorySample& sample) {
                // The newest sample lands on the right edge, one 30 s older on the left; in a 653
                // px wide area a 15 s old sample sits 326.5 px left of the right edge.
                const double x = area.right() - static_cast<double>(now - sample.time) * xScale;
                const double y = area.bottom() - (valueOf(sample, plot) - range.low) * yScale;
                m_points.emplace_back(x, y);
            });
            m_plotted[plot][slot] = static_cast<int>(m_points.size());
            if (m_points.empty())
                continue;
            painter.setPen(QPen(slotColour(slot), 1));
            // A lone sample is drawn as a point, since a line needs two points.
            if (m_points.size() == 1)
                painter.drawPoint(m_points.front());
            else
                painter.drawPolyline(m_points.data(), static_cast<int>(m_points.size()));
        }
        painter.restore();
    }

    const int sensor = m_view.historySensor();
    // The id is the sensor times 16 plus the table's base id in upper-case hex; otherwise the
    // plain title.
    const QString title = isValidSensor(sensor) && !history.empty()
        ? QString("%1 - Sensor 0x%2").arg(kTitle, QString::number(sensor * 16 + SensorTable::instance().baseId.load(), 16).toUpper())
        : QString(kTitle);
    if (windowTitle() != title)
        setWindowTitle(title);
}
