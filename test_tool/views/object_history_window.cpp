#include "test_tool/views/object_history_window.h"

#include <QChart>
#include <QChartView>
#include <QLegendMarker>
#include <QLineSeries>
#include <QValueAxis>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

#include "test_tool/radar/target_store.h"
#include "test_tool/views/child_view.h"

namespace {

constexpr const char* kPlotTitles[] = {"Range (m)", "Angle (deg)", "Relative speed (km/h)"};

float valueOf(const HistorySample& sample, int plot)
{
    switch (plot) {
    case ObjectHistoryWindow::Range: return sample.radius;
    case ObjectHistoryWindow::Angle: return sample.angle;
    default: return sample.speed;
    }
}

} // namespace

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
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    for (int plot = 0; plot < kPlots; ++plot) {
        auto* chart = new QChart;
        chart->setTitle(kPlotTitles[plot]);
        chart->setAnimationOptions(QChart::NoAnimation);
        chart->legend()->setVisible(plot == Range); // one legend names the slots for all three
        chart->legend()->setAlignment(Qt::AlignTop);
        auto* time = new QValueAxis;
        time->setRange(-kSpanSeconds, 0);
        time->setTickCount(7);
        time->setLabelFormat("%.0f");
        if (plot == kPlots - 1)
            time->setTitleText("Time (s)");
        auto* values = new QValueAxis;
        values->setLabelFormat("%g");
        chart->addAxis(time, Qt::AlignBottom);
        chart->addAxis(values, Qt::AlignLeft);
        for (int slot = 0; slot < kObjectSlots; ++slot) {
            auto* series = new QLineSeries;
            series->setName(QString("Slot %1").arg(slot));
            chart->addSeries(series);
            series->setColor(slotColour(slot)); // after the chart's theme has given it one
            series->attachAxis(time);
            series->attachAxis(values);
            m_series[plot][slot] = series;
        }
        auto* chartView = new QChartView(chart, this);
        chartView->setRenderHint(QPainter::Antialiasing, false);
        layout->addWidget(chartView);
        m_charts[plot] = chart;
        m_chartViews[plot] = chartView;
        m_timeAxes[plot] = time;
        m_valueAxes[plot] = values;
    }
    resize(720, 760);
}

ObjectHistoryWindow::~ObjectHistoryWindow()
{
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
}

void ObjectHistoryWindow::historyChanged()
{
    // Inside the decoder's notice: only a mark; the plots are drawn at the clock's tick.
    FrameClock::instance().mark(*this);
}

void ObjectHistoryWindow::refreshNow()
{
    const auto minimum = std::chrono::milliseconds(1000 / kMaxRepaintsPerSecond + 1);
    if (std::chrono::steady_clock::now() - m_lastRedraw < minimum) {
        FrameClock::instance().mark(*this); // too soon: the next tick looks again
        return;
    }
    redraw();
}

void ObjectHistoryWindow::redraw()
{
    m_lastRedraw = std::chrono::steady_clock::now();
    ++m_redraws;
    const ObjectHistory& history = m_view.objectHistory();
    const std::uint64_t now = history.latest();
    const auto spanUs = static_cast<std::uint64_t>(kSpanSeconds * 1e6);
    const std::uint64_t since = now > spanUs ? now - spanUs : 0;
    for (int plot = 0; plot < kPlots; ++plot) {
        float low = std::numeric_limits<float>::max();
        float high = std::numeric_limits<float>::lowest();
        for (int slot = 0; slot < kObjectSlots; ++slot) {
            QList<QPointF> points;
            history.forEachSince(slot, since, [&](const HistorySample& sample) {
                const float value = valueOf(sample, plot);
                low = std::min(low, value);
                high = std::max(high, value);
                points.append(QPointF(-static_cast<double>(now - sample.time) / 1e6, value));
            });
            m_series[plot][slot]->replace(points);
        }
        if (low > high) {
            low = 0;
            high = 1;
        }
        if (high - low < 1) {
            low -= 0.5f;
            high += 0.5f;
        }
        m_valueAxes[plot]->setRange(low, high);
        m_valueAxes[plot]->applyNiceNumbers();
    }
    const int sensor = m_view.historySensor();
    const QString title = isValidSensor(sensor) && !history.empty()
        ? QString("%1 - Sensor 0x%2").arg(kTitle, QString::number(sensor * 16 + SensorTable::instance().baseId.load(), 16).toUpper())
        : QString(kTitle);
    if (windowTitle() != title)
        setWindowTitle(title);
}
