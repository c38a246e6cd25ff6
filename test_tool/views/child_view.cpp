/*
 * Copies the decoder's display frames when notified, paces repaints, and paints a cached
 * background with the selected sensor's objects over it. OnTargetUpdate copies the named frame and
 * calls schedulePaint, which either queues a paint at once through refreshNow or marks the view
 * for the FrameClock's next tick; m_paintScheduled and the clock's mark together keep any number
 * of notices between paints to one paint. DrawRadarPlot rebuilds the background only when size,
 * title id, font or placement changed, and records what it drew so that toolTipAt names the object
 * actually under the pointer. Every zoom, pan or fit goes through setPlacement, which moves the
 * Pause button and repaints.
 */
#include "test_tool/views/child_view.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstdio>

CChildView::CChildView(QWidget* parent)
    : QWidget(parent)
{
    // The paint covers every pixel; the background is only erased when OnEraseBkgnd says so.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setCursor(Qt::ArrowCursor);
    OnCreate();
}

CChildView::~CChildView()
{
    // The clock may still have this view marked for its next tick; cancelling keeps that tick from
    // reaching a destroyed view.
    FrameClock::instance().cancel(*this);
}

int CChildView::OnCreate()
{
    m_pPauseButton = new QPushButton("Pause", this);
    // A first geometry only; each resize calls placePauseButton, which sets the real one.
    m_pPauseButton->setGeometry(QRect(QPoint(10, 10), QPoint(50, 50)));
    m_pPauseButton->setDefault(true);
    connect(m_pPauseButton, &QPushButton::clicked, this, [this] { OnCommand(kPauseButtonId, 0); });
    m_bRunning.store(true, std::memory_order_relaxed);
    return 0;
}

void CChildView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    OnSize();
}

void CChildView::OnSize()
{
    placePauseButton();
}

void CChildView::placePauseButton()
{
    constexpr int buttonWidth = 160, buttonHeight = 32;
    // At the default placement the button is centred under the plot (80 is half its 160 px width),
    // 288 px below the centre: a centre of (400, 300) gives the rectangle (320, 588, 160, 32).
    // Otherwise it sits in the top-right corner, inset by kFitMargin.
    const radar_plot::Centre c = radar_plot::centreOf(width(), height());
    if (m_placement.isDefault())
        m_pPauseButton->setGeometry(c.cx - 80, c.cy + 288, buttonWidth, buttonHeight);
    else
        m_pPauseButton->setGeometry(width() - buttonWidth - radar_plot::kFitMargin, radar_plot::kFitMargin, buttonWidth,
                                    buttonHeight);
    m_pPauseButton->update();
}

int CChildView::OnCommand(std::uintptr_t wParam, std::intptr_t /*lParam*/)
{
    // With a handler the click belongs to the replay and m_bRunning is left alone; without one the
    // click flips the run state, and the text names what the next click will do (running becomes
    // paused, showing "Run").
    if (wParam == kPauseButtonId && m_pauseHandler) {
        m_pauseHandler();
    } else if (wParam == kPauseButtonId) {
        const bool running = m_bRunning.load(std::memory_order_relaxed);
        m_pPauseButton->setText(running ? "Run" : "Pause");
        m_bRunning.store(!running, std::memory_order_relaxed);
    }
    return 0;
}

int CChildView::OnTargetUpdate(std::uintptr_t wParam, std::intptr_t /*lParam*/)
{
    // Only the named frame: the others may hold a cycle still being filled.
    const bool namesSensor = wParam >= 1 && wParam <= kSensorCount;
    if (namesSensor)
        copyFrame(g_displayFrames[wParam - 1], m_frames[wParam - 1]);
    // The picture shows the selected sensor's copy under the title: a new frame of another sensor
    // changes nothing on screen while neither the selection nor the title has changed since.
    const int selected = g_selectedSensor.load(std::memory_order_relaxed);
    // History takes only the selected sensor's cycles, and only while trails or a watcher want
    // them.
    if (namesSensor && static_cast<int>(wParam) == selected && wantsHistory())
        takeIntoHistory(selected);
    const std::int32_t currentId = SensorTable::instance().currentId.load(std::memory_order_relaxed);
    // Skips the repaint: sensor 3 reports while sensor 5 is selected, and both the selection and
    // the title id equal what the last paint showed, so the picture would not change.
    if (namesSensor && static_cast<int>(wParam) != selected && selected == m_shownSensor && currentId == m_shownId)
        return 0;
    m_bUpdatePending = true;
    schedulePaint();
    return 0;
}

void CChildView::schedulePaint()
{
    // Every notification before the paint is served by that one paint.
    if (m_paintScheduled || FrameClock::instance().isMarked(*this))
        return;
    // When the pacer allows it the paint is queued now; otherwise the tick calls refreshNow later.
    if (m_pacer.mayRefreshNow())
        refreshNow();
    else
        FrameClock::instance().mark(*this);
}

void CChildView::refreshNow()
{
    m_paintScheduled = true;
    // Tells the pacer a refresh happened, which decides whether the next notice paints at once or
    // waits for the tick.
    m_pacer.refreshed();
    update(); // queued
}

void CChildView::paintEvent(QPaintEvent* /*event*/)
{
    OnPaint();
}

void CChildView::OnPaint()
{
    // Data-driven paints skip the erase; redraw() and Qt's own exposures clear m_bUpdatePending,
    // so those paints fill the window first.
    if (!m_bUpdatePending)
        OnEraseBkgnd();
    DrawRadarPlot();
    m_bUpdatePending = false;
    m_paintScheduled = false;
}

bool CChildView::OnEraseBkgnd()
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
    return true;
}

void CChildView::DrawRadarPlot()
{
    if (width() <= 0 || height() <= 0)
        return;
    const std::int32_t currentId = SensorTable::instance().currentId.load(std::memory_order_relaxed);
    // Any of these four inputs changing makes the cached image stale, so it is rebuilt at the
    // window's current size.
    if (m_background.size() != size() || m_backgroundId != currentId || m_backgroundFont != font()
        || m_backgroundPlacement != m_placement) {
        m_background = QImage(size(), QImage::Format_RGB32);
        radar_plot::drawBackground(m_background, font(), currentId, m_placement);
        m_backgroundId = currentId;
        m_backgroundFont = font();
        m_backgroundPlacement = m_placement;
    }
    const int selected = g_selectedSensor.load(std::memory_order_relaxed);
    const SensorFrame* objects = isValidSensor(selected) ? &m_frames[selected - 1] : nullptr;
    // Recorded so OnTargetUpdate can tell whether a later notice would change what is shown.
    m_shownSensor = selected;
    m_shownId = currentId;
    const double scale = m_placement.pixelsPerMetre;
    const radar_plot::Centre centre = radar_plot::centreOf(width(), height(), m_placement.shift);
    // A snapshot of the objects, centre and scale drawn, so the tooltip never reads a newer,
    // unpainted frame.
    m_drawnAny = objects != nullptr;
    if (objects != nullptr)
        copyFrame(*objects, m_drawnObjects);
    m_drawnCentre = centre;
    m_drawnScale = scale;
    // The window's backing store shows the finished picture only: the plot never shows half drawn.
    QPainter painter(this);
    painter.drawImage(0, 0, m_background);
    // Trails are drawn only while the history belongs to the selected sensor.
    if (m_trails && selected == m_historySensor && objects != nullptr)
        radar_plot::drawTrails(painter, centre, m_history, scale);
    radar_plot::drawObjects(painter, centre, objects, scale);
    if (!m_notice.isEmpty()) {
        // Across the top, where the picture has its title: what the plot cannot show now.
        QRect band(0, 0, width(), painter.fontMetrics().height() * 2);
        painter.fillRect(band, QColor(255, 255, 225));
        painter.setPen(Qt::black);
        painter.drawText(band, Qt::AlignCenter, m_notice);
    }
}

void CChildView::setNotice(const QString& notice)
{
    if (m_notice == notice)
        return;
    m_notice = notice;
    redraw();
}

void CChildView::takeIntoHistory(int sensor)
{
    // A different sensor starts the history afresh, so it never mixes two sensors' objects.
    if (sensor != m_historySensor) {
        m_history.clear();
        m_historySensor = sensor;
    }
    m_history.addCycle(m_frames[sensor - 1]);
    if (m_historyWatcher)
        m_historyWatcher();
}

void CChildView::setHistoryWatcher(std::function<void()> watcher)
{
    m_historyWatcher = std::move(watcher);
    // Clearing the watcher while trails are off frees the history.
    if (!wantsHistory())
        m_history.clear();
}

void CChildView::setPauseHandler(std::function<void()> handler)
{
    m_pauseHandler = std::move(handler);
    // Setting or clearing a handler always leaves the view running, with the button reading
    // "Pause".
    m_bRunning.store(true, std::memory_order_relaxed);
    m_pPauseButton->setText("Pause");
}

void CChildView::showPaused(bool paused)
{
    const QString text = paused ? "Run" : "Pause";
    if (m_pPauseButton->text() != text)
        m_pPauseButton->setText(text);
}

void CChildView::sourceReset()
{
    for (SensorFrame& frame : m_frames)
        emptyFrame(frame);
    m_history.clear();
    if (m_historyWatcher)
        m_historyWatcher();
    m_bUpdatePending = true;
    schedulePaint();
}

void CChildView::setTrails(bool on)
{
    m_trails = on;
    if (!wantsHistory())
        m_history.clear();
    redraw();
}

void CChildView::redraw()
{
    // Marks the repaint as not data-driven, so OnPaint erases before drawing.
    m_bUpdatePending = false; // not a data-driven repaint
    update();
}

void CChildView::setPlacement(const radar_plot::Placement& placement)
{
    if (placement == m_placement)
        return;
    m_placement = placement;
    placePauseButton();
    redraw();
}

void CChildView::setPixelsPerMetre(double pixelsPerMetre)
{
    // Clamped first, so wheel zoom and direct setting share the same limits.
    const double scale = std::clamp(pixelsPerMetre, radar_plot::kMinPixelsPerMetre, radar_plot::kMaxPixelsPerMetre);
    setPlacement(radar_plot::Placement(scale, m_placement.shift));
}

void CChildView::panBy(QPoint pixels)
{
    setPlacement(radar_plot::Placement(m_placement.pixelsPerMetre, m_placement.shift + pixels));
}

void CChildView::zoomBy(double steps)
{
    // Each step multiplies the scale by 1.25: two notches from 16 px/m give 25 px/m, before
    // clamping.
    setPixelsPerMetre(m_placement.pixelsPerMetre * std::pow(1.25, steps));
}

void CChildView::zoomToFit()
{
    setPlacement(radar_plot::fitPlacement(width(), height()));
}

void CChildView::defaultScale()
{
    setPlacement(radar_plot::Placement());
}

void CChildView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // Its presence marks a drag in progress; mouseMoveEvent pans only while it is set.
    m_dragFrom = event->position().toPoint();
    setCursor(Qt::ClosedHandCursor);
    event->accept();
}

void CChildView::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_dragFrom) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    const QPoint at = event->position().toPoint();
    // Pans by the step since the previous event and then moves the origin, so the plot follows the
    // pointer exactly.
    panBy(at - *m_dragFrom);
    m_dragFrom = at;
    event->accept();
}

void CChildView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_dragFrom) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    m_dragFrom.reset();
    setCursor(Qt::ArrowCursor);
    event->accept();
}

void CChildView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    defaultScale();
    event->accept();
}

void CChildView::wheelEvent(QWheelEvent* event)
{
    // 120 units are one notch of an ordinary wheel; finer wheels and touchpads give fractions.
    const int delta = event->angleDelta().y();
    if (delta == 0) {
        event->ignore();
        return;
    }
    // A delta of 240 (two notches) zooms by two steps; a touchpad's 30 gives a quarter step.
    zoomBy(delta / 120.0);
    event->accept();
}

QString CChildView::toolTipAt(QPoint point) const
{
    if (!m_drawnAny)
        return {};
    // Uses the last painted snapshot, not m_frames, so the answer matches the pixels on screen.
    const TargetRecord* target = radar_plot::objectAt(m_drawnCentre, &m_drawnObjects, m_drawnScale, point.x(), point.y());
    if (target == nullptr)
        return {};
    // Text longer than the buffer is truncated by snprintf rather than overrunning it.
    char text[256];
    std::snprintf(text, sizeof text,
                  "Slot %d\nRange %.2f m\nAngle %.0f deg\nX %.2f m, Y %.2f m\nRelative speed %.0f km/h\n"
                  "Signal level %.0f dB",
                  target->objectIndex, target->radius, target->angle, target->x, target->y, target->relativeSpeed,
                  target->signalLevel);
    return QString::fromLatin1(text);
}

bool CChildView::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        const QString text = toolTipAt(help->pos());
        if (text.isEmpty()) {
            // Hides a tooltip still showing from an earlier object once the pointer leaves it.
            QToolTip::hideText();
            event->ignore();
        } else {
            QToolTip::showText(help->globalPos(), text, this);
        }
        // Tooltip events are always handled here, so QWidget's default tooltip handling does not
        // run.
        return true;
    }
    return QWidget::event(event);
}
