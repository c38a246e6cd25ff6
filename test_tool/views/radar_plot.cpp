#include "test_tool/views/radar_plot.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPolygon>
#include <QRegion>

#include <algorithm>
#include <cmath>
#include <numbers>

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
    // Below 7/8 of the default scale the inner labels would run into each other; the edges keep theirs.
    const bool innerLabels = s.f >= 0.875;
    for (const Line& line : lines) {
        const int x = s.x(line.offset);
        painter.drawLine(x, c.oy, x, s.top());
        if (!innerLabels && std::abs(line.label) != 5)
            continue;
        drawLabel(painter, x - line.labelShift, c.oy + 10, metres(line.label));
        drawLabel(painter, x - line.labelShift, s.top() - 30, metres(line.label));
    }
}

void drawRangeGrid(QPainter& painter, const Scaled& s)
{
    const Centre& c = s.c;
    const int edge = s.lateral();
    // Every line keeps its label while the lines are at least a text's height apart; closer, only
    // every second, fourth ... line counted from 0 m.
    int labelEvery = 1;
    while (32 * s.f * labelEvery < 14 && labelEvery < 16)
        labelEvery *= 2;
    for (int k = 0; k <= 15; ++k) {
        const int y = c.oy - trunc(s.f * (480 - 32 * k));
        painter.drawLine(c.cx - edge, y, c.cx + edge, y);
        if ((15 - k) % labelEvery != 0)
            continue;
        drawLabel(painter, c.cx - edge - 35, y - 10, metres(30 - 2 * k));
        drawLabel(painter, c.cx + edge + 10, y - 10, metres(30 - 2 * k));
    }
}

void drawFieldOfView(QPainter& painter, const Scaled& s)
{
    const Centre& c = s.c;
    painter.setPen(QPen(kBlindZone, 1));
    const int edgeY = trunc(c.oy - s.f * t30 + 4 * s.f);
    painter.drawLine(trunc(c.cx + s.f * t60), c.oy, c.cx + s.lateral(), edgeY);
    painter.drawLine(trunc(c.cx - s.f * t60), c.oy, c.cx - s.lateral(), edgeY);
    if (s.f == 1.0)
        return; // the fixed plot marks the field of view inside its grid only
    // Zoomed, the whole field of view: both edges out to 30 m, and the arc at 30 m.
    const double metres = kPixelsPerMetre * s.f;
    const double half = kFieldHalfAngleDegrees * std::numbers::pi / 180.0;
    const double originY = c.oy + 4 * s.f;
    const double far = kFieldRangeMetres * metres;
    for (const double side : {-1.0, 1.0})
        painter.drawLine(QPointF(c.cx + side * s.f * t60, c.oy),
                         QPointF(c.cx + side * far * std::sin(half), originY - far * std::cos(half)));
    const QRectF circle(c.cx - far, originY - far, 2 * far, 2 * far);
    painter.drawArc(circle, static_cast<int>((90 - kFieldHalfAngleDegrees) * 16), static_cast<int>(2 * kFieldHalfAngleDegrees * 16));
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

double fitScale(int width, int height)
{
    constexpr double margin = 8; // pixels left free at the edges: a whole object square stays inside
    const Centre c = centreOf(width, height);
    const double halfWidth = kFieldRangeMetres * std::sin(kFieldHalfAngleDegrees * std::numbers::pi / 180.0);
    const double scale = std::min((c.cx - margin) / halfWidth, (c.oy - margin) / kFieldRangeMetres);
    return std::clamp(scale, kMinPixelsPerMetre, kMaxPixelsPerMetre);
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

Centre centreOf(int width, int height)
{
    const int cx = width / 2;
    const int cy = height / 2;
    return {cx, cy, cy + kSensorRowBelowCentre};
}

void draw(QImage& image, const QFont& font, std::int32_t currentId, const SensorFrame* objects, double pixelsPerMetre)
{
    drawBackground(image, font, currentId, pixelsPerMetre);
    QPainter painter(&image);
    drawObjects(painter, centreOf(image.width(), image.height()), objects, pixelsPerMetre);
}

void drawBackground(QImage& image, const QFont& font, std::int32_t currentId, double pixelsPerMetre)
{
    image.fill(Qt::black);
    const Centre c = centreOf(image.width(), image.height());
    QPainter painter(&image);
    // Plain two-colour text, white on the text background, as the plot was designed.
    QFont plainFont = font;
    plainFont.setStyleStrategy(QFont::NoAntialias);
    painter.setFont(plainFont);

    const Scaled s{c, pixelsPerMetre / kPixelsPerMetre};
    drawSensorMark(painter, c);
    drawBlindZones(painter, s);
    painter.setPen(QPen(kGrid, 1));
    drawLabel(painter, c.cx - 64, s.top() - 64, "Sensor ID: 0x" + QString::number(static_cast<std::uint32_t>(currentId), 16).toUpper());
    drawLegend(painter, c);
    drawLateralGrid(painter, s);
    drawRangeGrid(painter, s);
    drawFieldOfView(painter, s);
}

} // namespace radar_plot
