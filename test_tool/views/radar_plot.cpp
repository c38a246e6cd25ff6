#include "test_tool/views/radar_plot.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPolygon>
#include <QRegion>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "radar/object_history.h"
#include "radar/target_store.h"

namespace radar_plot {
namespace {

// Where the field-of-view edges (±60° about the forward axis, from 4 px behind the sensor) cross
// the baseline and the grid's lateral edges.
const double t60 = 4.0 * std::tan(std::numbers::pi / 3.0);
const double t30 = 80.0 * std::tan(std::numbers::pi / 6.0);

int trunc(double value)
{
    return static_cast<int>(value);
}

// Text cell left/top-aligned at (x, y), white on the opaque text background.
void drawLabel(QPainter& painter, int x, int y, const QString& text)
{
    const QFontMetrics metrics = painter.fontMetrics();
    painter.fillRect(QRect(x, y, metrics.horizontalAdvance(text), metrics.height()), kTextBackground);
    const QPen linePen = painter.pen();
    painter.setPen(kTextColour);
    painter.drawText(x, y + metrics.ascent(), text);
    painter.setPen(linePen);
}

QString metres(int value)
{
    return QString::asprintf("%dm", value);
}

// The plot's lengths at a scale: `f` times their default pixels, about the sensor. At f = 1 every
// value is the fixed plot's own.
struct Scaled {
    const Centre& c;
    double f;

    int lateral() const { return trunc(80 * f); }       // 5 m: the grid's lateral edge
    int top() const { return c.oy - trunc(480 * f); }   // 30 m: the grid's far edge
    int x(int defaultOffset) const { return c.cx + trunc(defaultOffset * f); }
};

void drawSensorMark(QPainter& painter, const Centre& c)
{
    painter.setPen(QPen(kSensorOutline, 3));
    painter.setBrush(kSensorFill);
    painter.drawEllipse(QRectF(c.cx - 5, c.oy - 5, 10, 10));
    painter.setBrush(Qt::NoBrush);
}

void fillBlindZone(QPainter& painter, const QPolygon& triangle)
{
    const QRegion zone(triangle, Qt::OddEvenFill);
    painter.save();
    painter.setClipRegion(zone);
    painter.fillRect(zone.boundingRect(), kTextBackground);
    painter.fillRect(zone.boundingRect(), QBrush(kBlindZone, Qt::DiagCrossPattern));
    painter.restore();
}

void drawBlindZones(QPainter& painter, const Scaled& s)
{
    const Centre& c = s.c;
    const int slopedCornerY = trunc(c.oy - s.f * t30) + trunc(4 * s.f);
    const int edge = s.lateral();
    fillBlindZone(painter, QPolygon({QPoint(trunc(c.cx - s.f * t60), c.oy), QPoint(c.cx - edge, slopedCornerY),
                                     QPoint(c.cx - edge, c.oy)}));
    fillBlindZone(painter, QPolygon({QPoint(trunc(c.cx + s.f * t60), c.oy), QPoint(c.cx + edge, slopedCornerY),
                                     QPoint(c.cx + edge, c.oy)}));
}

// "x" points up (ahead), "y" to the right, below and to the right of the sensor.
void drawLegend(QPainter& painter, const Centre& c)
{
    const int cx = c.cx;
    const int oy = c.oy;
    drawLabel(painter, cx + 124, oy + 24, "x");
    painter.drawPolyline(QPolygon({QPoint(cx + 128, oy + 40), QPoint(cx + 128, oy + 64), QPoint(cx + 152, oy + 64)}));
    drawLabel(painter, cx + 160, oy + 56, "y");
    painter.drawLine(cx + 152, oy + 64, cx + 144, trunc(oy + 68.8));
    painter.drawLine(cx + 152, oy + 64, cx + 144, trunc(oy + 59.2));
    painter.drawPolyline(QPolygon({QPoint(trunc(cx + 132.8), trunc(oy + 44.8)), QPoint(cx + 128, oy + 40),
                                   QPoint(trunc(cx + 123.2), trunc(oy + 44.8))}));
}

// The fixed picture's grid: lines every 2 m out to ±5 m and 30 m ahead, labelled on both sides.
void drawLateralGrid(QPainter& painter, const Scaled& s)
{
    const Centre& c = s.c;
    struct Line {
        int offset;
        int label;
        int labelShift;
    };
    // The two lateral edges come last; their labels sit outside the grid.
    constexpr Line lines[] = {{-64, -4, 10}, {-32, -2, 10}, {0, 0, 10},  {32, 2, 10},
                              {64, 4, 10},   {-80, -5, 20}, {80, 5, 0}};
    for (const Line& line : lines) {
        const int x = s.x(line.offset);
        painter.drawLine(x, c.oy, x, s.top());
        drawLabel(painter, x - line.labelShift, c.oy + 10, metres(line.label));
        drawLabel(painter, x - line.labelShift, s.top() - 30, metres(line.label));
    }
}

void drawRangeGrid(QPainter& painter, const Scaled& s)
{
    const Centre& c = s.c;
    const int edge = s.lateral();
    for (int k = 0; k <= 15; ++k) {
        const int y = c.oy - trunc(s.f * (480 - 32 * k));
        painter.drawLine(c.cx - edge, y, c.cx + edge, y);
        drawLabel(painter, c.cx - edge - 35, y - 10, metres(30 - 2 * k));
        drawLabel(painter, c.cx + edge + 10, y - 10, metres(30 - 2 * k));
    }
}

// The fixed picture marks the field of view inside its grid only.
void drawFieldOfView(QPainter& painter, const Scaled& s)
{
    const Centre& c = s.c;
    painter.setPen(QPen(kBlindZone, 1));
    const int edgeY = trunc(c.oy - s.f * t30 + 4 * s.f);
    painter.drawLine(trunc(c.cx + s.f * t60), c.oy, c.cx + s.lateral(), edgeY);
    painter.drawLine(trunc(c.cx - s.f * t60), c.oy, c.cx - s.lateral(), edgeY);
}

// The finest of 1, 2, 5, 10, 20, 50, 100 m whose lines lie kGridMinPixels apart or more.
double gridStep(double pixelsPerMetre)
{
    for (const double step : {1.0, 2.0, 5.0, 10.0, 20.0, 50.0})
        if (step * pixelsPerMetre >= kGridMinPixels)
            return step;
    return 100.0;
}

// Grid lines at `origin` + k * `spacing` within [0, extent): calls line(k, position) for each.
// `spacing` is negative where metres grow towards smaller pixel numbers (ahead, up the image).
template <typename Line>
void forEachGridLine(double origin, double spacing, int extent, Line line)
{
    const double atStart = -origin / spacing;
    const double atEnd = (extent - 1 - origin) / spacing;
    const auto first = static_cast<long>(std::ceil(std::min(atStart, atEnd)));
    const auto last = static_cast<long>(std::floor(std::max(atStart, atEnd)));
    for (long k = first; k <= last; ++k)
        line(k, static_cast<int>(std::lround(origin + static_cast<double>(k) * spacing)));
}

// The free plan view of any placement but the default one (see the header).
void drawFreeBackground(QPainter& painter, const QSize& size, const Centre& c, double pixelsPerMetre,
                        const QString& title)
{
    const Scaled s{c, pixelsPerMetre / kPixelsPerMetre};
    const double step = gridStep(pixelsPerMetre);
    const double spacing = step * pixelsPerMetre;
    painter.setPen(QPen(kGrid, 1));
    forEachGridLine(c.cx, spacing, size.width(), [&](long, int x) { painter.drawLine(x, 0, x, size.height() - 1); });
    forEachGridLine(c.oy, -spacing, size.height(), [&](long, int y) { painter.drawLine(0, y, size.width() - 1, y); });
    drawBlindZones(painter, s);
    const QPainterPath field = fieldOfView(c, pixelsPerMetre);
    painter.setPen(QPen(kBlindZone, 1));
    painter.drawPath(field);
    drawSensorMark(painter, c);
    painter.setPen(QPen(kGrid, 1));

    const QFontMetrics metrics = painter.fontMetrics();
    const QRect titleBox(kFitMargin, 4, metrics.horizontalAdvance(title), metrics.height());
    const Centre legendAnchor{size.width() - 180, 0, size.height() - 80}; // legend 124 ... 165 px right, 24 ... 69 below
    const QRect legendBox(legendAnchor.cx + 120, legendAnchor.oy + 20, 50, 52);
    const QRect image(QPoint(0, 0), size);
    // A label is drawn only whole, off the field of view and off everything written before it.
    std::vector<QRect> taken{titleBox, legendBox};
    const auto place = [&](const QRect& box, const QString& text) {
        if (!image.contains(box) || field.intersects(QRectF(box.adjusted(-2, -2, 2, 2)))
            || std::any_of(taken.begin(), taken.end(), [&](const QRect& other) { return box.intersects(other); }))
            return;
        drawLabel(painter, box.left(), box.top(), text);
        taken.push_back(box.adjusted(-4, 0, 4, 0));
    };
    const auto label = [&](long k) { return metres(static_cast<int>(static_cast<double>(k) * step)); };
    forEachGridLine(c.oy, -spacing, size.height(), [&](long k, int y) {
        const QString text = label(k);
        place(QRect(4, y - metrics.height() / 2, metrics.horizontalAdvance(text), metrics.height()), text);
    });
    forEachGridLine(c.cx, spacing, size.width(), [&](long k, int x) {
        const QString text = label(k);
        const int width = metrics.horizontalAdvance(text);
        place(QRect(x - width / 2, size.height() - metrics.height() - 4, width, metrics.height()), text);
    });
    drawLabel(painter, titleBox.left(), titleBox.top(), title);
    drawLegend(painter, legendAnchor);
}

QRect objectSquare(const Centre& c, const TargetRecord& target, double pixelsPerMetre)
{
    const int left = trunc(pixelsPerMetre * target.y + c.cx - 2);
    const int bottom = trunc(-pixelsPerMetre * target.x + c.oy + 2);
    return QRect(left, bottom - 4, 4, 4);
}

bool drawsObjects(const SensorFrame* objects)
{
    // A frame that opens with an unscaled record is not a picture of positions.
    return objects != nullptr && !objects->targets.empty() && objects->targets.front().detectionFlag == 0;
}

} // namespace

void drawObjects(QPainter& painter, const Centre& c, const SensorFrame* objects, double pixelsPerMetre)
{
    if (!drawsObjects(objects))
        return;
    for (const TargetRecord& target : objects->targets)
        painter.fillRect(objectSquare(c, target, pixelsPerMetre), kObject);
}

void drawTrails(QPainter& painter, const Centre& c, const ObjectHistory& history, double pixelsPerMetre)
{
    constexpr double spanUs = kTrailSeconds * 1e6;
    const std::uint64_t now = history.latest();
    const std::uint64_t since = now > spanUs ? now - static_cast<std::uint64_t>(spanUs) : 0;
    for (int slot = 0; slot < kObjectSlots; ++slot) {
        history.forEachSince(slot, since, [&](const HistorySample& sample) {
            const double age = static_cast<double>(now - sample.time) / spanUs; // 0 newest ... 1 oldest
            const int alpha = std::max(24, static_cast<int>(230 * (1.0 - age)));
            const int x = trunc(pixelsPerMetre * sample.y + c.cx - 1);
            const int y = trunc(-pixelsPerMetre * sample.x + c.oy - 1);
            painter.fillRect(QRect(x, y, 2, 2), QColor(kObject.red(), kObject.green(), kObject.blue(), alpha));
        });
    }
}

QPainterPath fieldOfView(const Centre& c, double pixelsPerMetre)
{
    const double half = kFieldHalfAngleDegrees * std::numbers::pi / 180.0;
    const double apexY = c.oy + 4 * pixelsPerMetre / kPixelsPerMetre;
    const double far = kFieldRangeMetres * pixelsPerMetre;
    QPainterPath path(QPointF(c.cx, apexY));
    path.lineTo(c.cx - far * std::sin(half), apexY - far * std::cos(half));
    path.arcTo(QRectF(c.cx - far, apexY - far, 2 * far, 2 * far), 90 + kFieldHalfAngleDegrees, -2 * kFieldHalfAngleDegrees);
    path.closeSubpath();
    return path;
}

Placement fitPlacement(int width, int height)
{
    // The field of view's box: 2 * 30 m * sin 60° wide, 30 m from its apex (a quarter metre behind
    // the sensor) to the top of its arc.
    const double widthMetres = 2 * kFieldRangeMetres * std::sin(kFieldHalfAngleDegrees * std::numbers::pi / 180.0);
    const double scale = std::clamp(std::min((width - 2.0 * kFitMargin) / widthMetres,
                                             (height - 2.0 * kFitMargin) / kFieldRangeMetres),
                                    kMinPixelsPerMetre, kMaxPixelsPerMetre);
    const double slack = height - 2.0 * kFitMargin - kFieldRangeMetres * scale;
    const double apexY = height - kFitMargin - std::max(0.0, slack) / 2;
    const int oy = static_cast<int>(std::lround(apexY - 4 * scale / kPixelsPerMetre));
    return Placement(scale, QPoint(0, oy - centreOf(width, height).oy));
}

const TargetRecord* objectAt(const Centre& c, const SensorFrame* objects, double pixelsPerMetre, int px, int py)
{
    if (!drawsObjects(objects))
        return nullptr;
    constexpr int reach = 4; // pixels around the square that still count as on it
    const TargetRecord* found = nullptr;
    int best = reach + 1;
    for (const TargetRecord& target : objects->targets) {
        const QRect square = objectSquare(c, target, pixelsPerMetre);
        const int dx = std::max({square.left() - px, 0, px - square.right()});
        const int dy = std::max({square.top() - py, 0, py - square.bottom()});
        const int distance = std::max(dx, dy);
        if (distance <= best) {
            best = distance;
            found = &target;
        }
    }
    return found;
}

Centre centreOf(int width, int height, QPoint shift)
{
    const int cx = width / 2 + shift.x();
    const int cy = height / 2 + shift.y();
    return {cx, cy, cy + kSensorRowBelowCentre};
}

void draw(QImage& image, const QFont& font, std::int32_t currentId, const SensorFrame* objects,
          const Placement& placement)
{
    drawBackground(image, font, currentId, placement);
    QPainter painter(&image);
    drawObjects(painter, centreOf(image.width(), image.height(), placement.shift), objects, placement.pixelsPerMetre);
}

void drawBackground(QImage& image, const QFont& font, std::int32_t currentId, const Placement& placement)
{
    image.fill(Qt::black);
    const Centre c = centreOf(image.width(), image.height(), placement.shift);
    QPainter painter(&image);
    // Plain two-colour text, white on the text background, as the plot was designed.
    QFont plainFont = font;
    plainFont.setStyleStrategy(QFont::NoAntialias);
    painter.setFont(plainFont);
    const QString title = "Sensor ID: 0x" + QString::number(static_cast<std::uint32_t>(currentId), 16).toUpper();
    if (!placement.isDefault()) {
        drawFreeBackground(painter, image.size(), c, placement.pixelsPerMetre, title);
        return;
    }

    const Scaled s{c, 1.0};
    drawSensorMark(painter, c);
    drawBlindZones(painter, s);
    painter.setPen(QPen(kGrid, 1));
    drawLabel(painter, c.cx - 64, s.top() - 64, title);
    drawLegend(painter, c);
    drawLateralGrid(painter, s);
    drawRangeGrid(painter, s);
    drawFieldOfView(painter, s);
}

} // namespace radar_plot
