/*
 * Shows the sensor array in plan view. A cached background image holds the grid, vehicle, fields,
 * marks and all text, and only the object squares are drawn over it at each paint. OnTargetUpdate
 * copies a sensor's display frame, marks it in m_changed and feeds the mounting check. refreshNow
 * then turns changed frames into vehicle-frame points, reads health at most once per period,
 * updates Identify and the texts, and repaints only the object squares while the background stays
 * valid. m_viewportChosen keeps a view the user has zoomed or panned from being refitted.
 */
#include "test_tool/views/array_view.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QVBoxLayout>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QToolTip>
#include <QWheelEvent>

#include <cmath>
#include <cstdio>
#include <limits>

#include "test_tool/views/array_plot.h"

using sensor_array::Point;

namespace {

constexpr double kMicroseconds = 1e6;
const QColor kErrorText(255, 110, 110);
const QColor kCheckText(220, 220, 220);
const QColor kFlaggedText(255, 200, 0);

// Objects are drawn only from cycles in metres (the first record scaled), as the radar view does.
bool inMetres(const SensorFrame& frame)
{
    // Only the first target's detectionFlag decides; an empty frame never counts.
    return !frame.targets.empty() && frame.targets.begin()->detectionFlag == 0;
}

QString text(const char* format, auto... values)
{
    char buffer[256];
    // snprintf cuts off output longer than 255 characters.
    std::snprintf(buffer, sizeof buffer, format, values...);
    return QString::fromUtf8(buffer);
}

} // namespace

ArrayView::ArrayView(const DecoderStats& stats, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_stats(stats)
    , m_check(sensor_array::lineMounting())
    , m_identifyBox(new QCheckBox("Identify", this))
    , m_identifyRange(new QDoubleSpinBox(this))
{
    setWindowTitle(kTitle);
    m_identifyBox->setStyleSheet("color: white");
    m_identifyRange->setRange(0.1, 10);
    m_identifyRange->setSingleStep(0.1);
    m_identifyRange->setDecimals(1);
    m_identifyRange->setSuffix(" m");
    m_identifyRange->setValue(m_identifyMetres);
    m_identifyRange->setToolTip("Identify a sensor with an object closer than this");
    auto* controls = new QHBoxLayout;
    controls->addStretch();
    controls->addWidget(m_identifyBox);
    controls->addWidget(m_identifyRange);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(controls);
    layout->addStretch();
    QObject::connect(m_identifyBox, &QCheckBox::toggled, this, [this](bool on) { setIdentify(on); });
    QObject::connect(m_identifyRange, &QDoubleSpinBox::valueChanged, this, [this](double metres) { setIdentifyMetres(metres); });
    setAttribute(Qt::WA_OpaquePaintEvent); // every paint covers the whole window
    resize(800, 700);
    // Fits after resize, so the first fit uses the 800 by 700 window.
    zoomToFit();
}

ArrayView::~ArrayView()
{
    // Withdraws this view from the frame clock before it is destroyed.
    FrameClock::instance().cancel(*this);
}

void ArrayView::setMounting(sensor_array::Mounting mounting, std::vector<std::string> errors)
{
    // A new MountCheck replaces the old one, along with the cycles the old one had gathered.
    m_check = sensor_array::MountCheck(std::move(mounting));
    m_errors = std::move(errors);
    // Marks every sensor, so refreshNow recomputes all vehicle points with the new poses.
    m_changed.set();
    backgroundChanged();
    // A view the user has zoomed or panned keeps its place.
    if (!m_viewportChosen)
        zoomToFit();
    FrameClock::instance().mark(*this);
}

void ArrayView::OnTargetUpdate(int sensor)
{
    if (!isValidSensor(sensor))
        return;
    // Sensors are numbered from 1; the view works from its own copy of the sensor's display frame.
    SensorFrame& copy = m_frames[sensor - 1];
    copyFrame(g_displayFrames[sensor - 1], copy);
    m_changed.set(sensor - 1);
    if (inMetres(copy) && mounting().sensor(sensor) != nullptr) {
        // The first target's time stamp, widened by m_clock, is in microseconds: 2,500,000 gives
        // 2.5 s.
        const double seconds = static_cast<double>(m_clock.widen(copy.targets.begin()->timeStamp)) / kMicroseconds;
        // The check receives sensor-frame points; the vehicle-frame points are made later, in
        // refreshNow.
        m_ownPoints.clear();
        for (const TargetRecord& t : copy.targets)
            m_ownPoints.push_back({t.x, t.y});
        m_check.addCycle(sensor, seconds, m_ownPoints);
    }
    FrameClock::instance().mark(*this);
}

void ArrayView::sourceReset()
{
    for (SensorFrame& frame : m_frames)
        emptyFrame(frame);
    for (auto& points : m_vehiclePoints)
        points.clear();
    m_changed.reset();
    m_check.reset();
    // A fresh WideTime, so widening starts over with the new source's time stamps.
    m_clock = WideTime{};
    m_identified.reset();
    backgroundChanged();
    FrameClock::instance().cancel(*this);
    update();
}

void ArrayView::refreshNow()
{
    for (int sid = 1; sid <= kSensorCount; ++sid) {
        if (!m_changed.test(sid - 1))
            continue;
        // A changed sensor's points are cleared even when it has no mount or no metric cycle, so
        // its stale squares disappear.
        std::vector<Point>& points = m_vehiclePoints[sid - 1];
        points.clear();
        const sensor_array::SensorMount* mount = mounting().sensor(sid);
        if (mount == nullptr || !inMetres(m_frames[sid - 1]))
            continue;
        for (const TargetRecord& t : m_frames[sid - 1].targets)
            points.push_back(sensor_array::toVehicle(mount->pose, {t.x, t.y}));
    }
    m_changed.reset();
    const bool healthRead = updateHealth();
    updateIdentified();
    std::bitset<kSensorCount> heardNow;
    for (int sid = 1; sid <= kSensorCount; ++sid)
        heardNow[sid - 1] = heard(sid);
    // The texts are made anew only when what they say may have changed.
    if (healthRead || heardNow != m_shownHeard) {
        std::vector<QString> legend = legendTexts();
        if (heardNow != m_shownHeard || legend != m_shownLegend)
            backgroundChanged();
        m_shownHeard = heardNow;
        m_shownLegend = std::move(legend);
    }
    if (m_check.solveCount() != m_shownSolve) {
        m_shownSolve = m_check.solveCount();
        std::vector<QString> checks = checkTexts();
        if (checks != m_shownChecks)
            backgroundChanged();
        m_shownChecks = std::move(checks);
    }
    const QRegion objects = objectsRegion();
    // Repainting the union of the old and new squares erases those of the last paint and draws the
    // current ones; without a valid background the whole window is repainted.
    if (m_backgroundValid)
        update(objects.united(m_objectsShown));
    else
        update();
    m_objectsShown = objects;
}

QRegion ArrayView::objectsRegion() const
{
    constexpr int margin = 1; // the squares' edges fall between pixels
    constexpr int side = array_plot::kObjectSize + 2 * margin;
    QRegion region;
    for (const auto& points : m_vehiclePoints)
        for (const Point& p : points) {
            // Each 7-pixel side plus one for rounding gives 8 pixels: at x 100.4 the square spans
            // 97.9 to 102.9, and the rectangle covers columns 97 to 104.
            const QPointF at = m_viewport.toPixel(p.x, p.y, QSizeF(size()));
            region += QRect(static_cast<int>(std::floor(at.x())) - side / 2, static_cast<int>(std::floor(at.y())) - side / 2,
                            side + 1, side + 1);
        }
    return region;
}

void ArrayView::solveNow()
{
    m_check.solve();
}

bool ArrayView::updateHealth()
{
    // Health is read at most once per kHealthPeriodMs; returning true tells refreshNow the legend
    // may have changed.
    if (m_sinceHealth.isValid() && m_sinceHealth.elapsed() < kHealthPeriodMs)
        return false;
    const HealthSnapshot snapshot = m_stats.health().snapshot();
    // Rows at the latest record's time when m_healthAtLatestRecord is set, otherwise at the
    // present moment.
    m_health = snapshot.rows(m_healthAtLatestRecord ? snapshot.latest : snapshot.liveNow());
    m_sinceHealth.start();
    return true;
}

bool ArrayView::heard(int sid) const
{
    // A sensor counts as heard when its health row says so or its current frame holds any target.
    return m_health[sid - 1].heard || !m_frames[sid - 1].targets.empty();
}

std::string ArrayView::nameOf(int sid) const
{
    const sensor_array::SensorMount* mount = mounting().sensor(sid);
    return mount != nullptr ? mount->name : std::string();
}

void ArrayView::setIdentifyMetres(double metres)
{
    m_identifyMetres = metres;
    backgroundChanged();
    // Sets the box only when its value differs, so a call made from the box's own signal does not
    // set it again.
    if (m_identifyRange->value() != metres)
        m_identifyRange->setValue(metres);
    FrameClock::instance().mark(*this);
}

void ArrayView::setIdentify(bool on)
{
    if (m_identifyBox->isChecked() != on)
        m_identifyBox->setChecked(on); // comes back here through the box's signal
    // The second entry, arriving through the box's signal, ends here.
    if (m_identify == on)
        return;
    m_identify = on;
    m_identified.reset();
    backgroundChanged();
    FrameClock::instance().mark(*this);
}

void ArrayView::updateIdentified()
{
    std::bitset<kSensorCount> now;
    if (m_identify) {
        for (int sid = 1; sid <= kSensorCount; ++sid) {
            if (!inMetres(m_frames[sid - 1]))
                continue;
            // A target strictly closer than the range identifies its sensor: with 1.0 m, a target
            // at (0.6, 0.8), exactly 1.0 m away, does not.
            for (const TargetRecord& t : m_frames[sid - 1].targets)
                if (std::hypot(t.x, t.y) < m_identifyMetres)
                    now.set(sid - 1);
        }
    }
    // Only newly identified sensors are reported, once each, until they drop out and come back.
    const std::bitset<kSensorCount> fresh = now & ~m_identified;
    if (now != m_identified)
        backgroundChanged();
    m_identified = now;
    if (m_onIdentified)
        for (int sid = 1; sid <= kSensorCount; ++sid)
            if (fresh.test(sid - 1))
                m_onIdentified(sid, nameOf(sid));
}

std::vector<QString> ArrayView::legendTexts() const
{
    std::vector<QString> lines;
    for (int sid = 1; sid <= kSensorCount; ++sid) {
        const sensor_array::SensorMount* mount = mounting().sensor(sid);
        // A sensor is listed when mounted or heard, as "SID 3 rear-left: not heard" or "SID 5:
        // heard, not in the mounting file". "heard" stands in for a verdict when only targets, not
        // health, show the sensor.
        if (mount == nullptr && !heard(sid))
            continue;
        QString line = QString("SID %1").arg(sid);
        if (mount != nullptr && !mount->name.empty())
            line += " " + QString::fromStdString(mount->name);
        if (!heard(sid))
            line += ": not heard";
        else
            line += QString(": ") + (m_health[sid - 1].heard ? verdictText(m_health[sid - 1].verdict) : "heard");
        if (mount == nullptr)
            line += ", not in the mounting file";
        lines.push_back(line);
    }
    return lines;
}

std::vector<QString> ArrayView::checkTexts() const
{
    std::vector<QString> lines;
    for (int sid = 1; sid <= kSensorCount; ++sid) {
        // describe may return an empty string, and such sensors get no line.
        const std::string line = m_check.describe(sid, solution().sensors[sid - 1]);
        if (!line.empty())
            lines.push_back(QString::fromStdString(line));
    }
    return lines;
}

void ArrayView::zoomBy(double steps, QPointF about)
{
    m_viewport.zoomAbout(about, steps, QSizeF(size()));
    // From now on, resize and setMounting leave the view where the user put it.
    m_viewportChosen = true;
    backgroundChanged();
    update();
}

void ArrayView::panBy(QPointF pixels)
{
    m_viewport.panBy(pixels);
    m_viewportChosen = true;
    backgroundChanged();
    update();
}

void ArrayView::zoomToFit()
{
    // The bounds start inverted, so minX greater than maxX afterwards means nothing was taken.
    double minX = std::numeric_limits<double>::max(), minY = minX, maxX = -minX, maxY = -minX;
    auto take = [&](Point p) {
        minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
    };
    for (int sid = 1; sid <= kSensorCount; ++sid) {
        const sensor_array::SensorMount* mount = mounting().sensor(sid);
        if (mount == nullptr)
            continue;
        take({mount->pose.x, mount->pose.y});
        // Arc points every 10° across ±60° at field range, in the vehicle frame.
        for (int a = -60; a <= 60; a += 10) {
            const double r = sensor_array::kFieldRangeMetres;
            take(sensor_array::toVehicle(mount->pose, {r * std::cos(sensor_array::radians(a)), r * std::sin(sensor_array::radians(a))}));
        }
    }
    if (const auto& vehicle = mounting().vehicle) {
        take({vehicle->length / 2, vehicle->width / 2});
        take({-vehicle->length / 2, -vehicle->width / 2});
    }
    // With no mounted sensor and no vehicle, the fit covers the origin to one field range along x.
    if (minX > maxX)
        take({0, 0}), take({sensor_array::kFieldRangeMetres, 0});
    m_viewport.fit(minX, minY, maxX, maxY, QSizeF(size()));
    // A fitted view is fitted again on resize and on a new mounting.
    m_viewportChosen = false;
    backgroundChanged();
    update();
}

QString ArrayView::toolTipAt(QPoint point) const
{
    const QSizeF area(size());
    const TargetRecord* best = nullptr;
    int bestSid = 0;
    Point bestVehicle;
    // Distance is the larger of the x and y pixel offsets; anything within 5.5 pixels of the
    // pointer counts.
    double bestDistance = array_plot::kPickPixels + 0.5;
    for (int sid = 1; sid <= kSensorCount; ++sid) {
        const std::vector<Point>& points = m_vehiclePoints[sid - 1];
        if (points.size() != m_frames[sid - 1].targets.size())
            continue; // not yet transformed: not drawn either
        std::size_t index = 0;
        for (const TargetRecord& t : m_frames[sid - 1].targets) {
            const QPointF at = m_viewport.toPixel(points[index].x, points[index].y, area);
            const double distance = std::max(std::abs(at.x() - point.x()), std::abs(at.y() - point.y()));
            if (distance <= bestDistance) { // on a tie the later one, drawn on top
                best = &t;
                bestSid = sid;
                bestVehicle = points[index];
                bestDistance = distance;
            }
            ++index;
        }
    }
    if (best == nullptr)
        return {};
    const std::string name = nameOf(bestSid);
    // For example "SID 2 (front-right), slot 4", followed by the sensor-frame, vehicle-frame and
    // range lines; without a name the parentheses are left out.
    return text("SID %d%s%s%s, slot %d\nSensor frame: x %.2f m, y %.2f m\nVehicle frame: x %.2f m, y %.2f m\n"
                "Range %.2f m, angle %.0f deg, relative speed %.0f km/h",
                bestSid, name.empty() ? "" : " (", name.c_str(), name.empty() ? "" : ")", best->objectIndex, best->x,
                best->y, bestVehicle.x, bestVehicle.y, best->radius, best->angle, best->relativeSpeed);
}

void ArrayView::drawBackground()
{
    // Opaque, so a paint copies it rather than blending it.
    m_background = QImage(size(), QImage::Format_RGB32);
    m_background.fill(Qt::black);
    QPainter painter(&m_background);
    painter.setFont(font());
    const QSize area = size();
    array_plot::drawGrid(painter, m_viewport, area);
    if (const auto& vehicle = mounting().vehicle)
        array_plot::drawVehicle(painter, m_viewport, area, *vehicle);
    for (int sid = 1; sid <= kSensorCount; ++sid)
        if (const sensor_array::SensorMount* mount = mounting().sensor(sid); mount != nullptr && heard(sid))
            array_plot::drawField(painter, m_viewport, area, mount->pose, array_plot::sensorColour(sid), m_identified.test(sid - 1));
    for (int sid = 1; sid <= kSensorCount; ++sid)
        if (const sensor_array::SensorMount* mount = mounting().sensor(sid))
            array_plot::drawSensorMark(painter, m_viewport, area, mount->pose, array_plot::sensorColour(sid), sid);

    std::vector<array_plot::TextLine> legend;
    const std::vector<QString> legendLines = legendTexts(); // in SID order, one per sensor listed
    std::size_t line = 0;
    // legendTexts lists a sensor under this same condition and in this order, so the line index
    // stays in step; the two tests must stay alike.
    for (int sid = 1; sid <= kSensorCount; ++sid)
        if (mounting().sensor(sid) != nullptr || heard(sid))
            legend.push_back({legendLines[line++], array_plot::sensorColour(sid)});
    if (m_identify)
        legend.push_back({QString("Identify: on, objects closer than %1 m").arg(m_identifyMetres), kCheckText});
    array_plot::drawLines(painter, area, legend, false);

    std::vector<array_plot::TextLine> below;
    for (const std::string& error : m_errors)
        below.push_back({QString::fromStdString(error), kErrorText});
    for (int sid = 1; sid <= kSensorCount; ++sid) {
        const std::string check = m_check.describe(sid, solution().sensors[sid - 1]);
        // Checks the solution flags are drawn in kFlaggedText, the rest in kCheckText.
        if (!check.empty())
            below.push_back({QString::fromStdString(check), m_check.flagged(solution().sensors[sid - 1]) ? kFlaggedText : kCheckText});
    }
    array_plot::drawLines(painter, area, below, true);

    std::vector<array_plot::TextLine> identified;
    for (int sid = 1; sid <= kSensorCount; ++sid) {
        if (!m_identified.test(sid - 1))
            continue;
        const std::string name = nameOf(sid);
        identified.push_back({QString("SID %1").arg(sid) + (name.empty() ? QString() : " " + QString::fromStdString(name)),
                              array_plot::sensorColour(sid)});
    }
    array_plot::drawIdentified(painter, area, identified);
    m_backgroundValid = true;
}

void ArrayView::paintEvent(QPaintEvent* event)
{
    // The cache is redrawn when it is invalid or its size no longer matches the window.
    if (!m_backgroundValid || m_background.size() != size())
        drawBackground();
    QPainter painter(this);
    // Only the damaged rectangles are copied from the cache; objects are then drawn for every
    // sensor, and Qt clips them to the paint region.
    for (const QRect& area : event->region())
        painter.drawImage(area.topLeft(), m_background, area);
    for (int sid = 1; sid <= kSensorCount; ++sid)
        array_plot::drawObjects(painter, m_viewport, size(), m_vehiclePoints[sid - 1], array_plot::sensorColour(sid));
}

void ArrayView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    backgroundChanged();
    // Only a view that is still fitted is refitted to the new size.
    if (!m_viewportChosen)
        zoomToFit();
}

void ArrayView::wheelEvent(QWheelEvent* event)
{
    // 120 units are one notch of an ordinary wheel; finer wheels and touchpads give fractions.
    const int delta = event->angleDelta().y();
    if (delta == 0) {
        // A scroll with no vertical delta, such as a purely horizontal one, is passed on.
        event->ignore();
        return;
    }
    // Zooms about the pointer, one step per notch: a delta of 240 gives 2 steps, -60 gives -0.5.
    zoomBy(delta / 120.0, event->position());
    event->accept();
}

void ArrayView::mousePressEvent(QMouseEvent* event)
{
    m_dragFrom = event->position();
    event->accept();
}

void ArrayView::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton))
        return;
    // Pans by the movement since the last event, so the plan follows the pointer while the left
    // button is held.
    panBy(event->position() - m_dragFrom);
    m_dragFrom = event->position();
    event->accept();
}

void ArrayView::mouseDoubleClickEvent(QMouseEvent* event)
{
    zoomToFit();
    event->accept();
}

bool ArrayView::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        const QString tip = toolTipAt(help->pos());
        if (tip.isEmpty()) {
            QToolTip::hideText();
            event->ignore();
        } else {
            QToolTip::showText(help->globalPos(), tip, this);
        }
        // The tooltip event counts as handled either way; with no object nearby, any tip already
        // shown is hidden.
        return true;
    }
    return QWidget::event(event);
}
