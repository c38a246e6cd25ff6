#include "test_tool/views/radar_plot.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPolygon>
#include <QRegion>

#include <cmath>
#include <numbers>

#include "test_tool/radar/target_store.h"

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

void drawBlindZones(QPainter& painter, const Centre& c)
{
    const int slopedCornerY = trunc(c.oy - t30) + 4;
    fillBlindZone(painter, QPolygon({QPoint(trunc(c.cx - t60), c.oy), QPoint(c.cx - 80, slopedCornerY),
                                     QPoint(c.cx - 80, c.oy)}));
    fillBlindZone(painter, QPolygon({QPoint(trunc(c.cx + t60), c.oy), QPoint(c.cx + 80, slopedCornerY),
                                     QPoint(c.cx + 80, c.oy)}));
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

void drawLateralGrid(QPainter& painter, const Centre& c)
{
    struct Line {
        int offset;
        int label;
        int labelShift;
    };
    // The two lateral edges come last; their labels sit outside the grid.
    constexpr Line lines[] = {{-64, -4, 10}, {-32, -2, 10}, {0, 0, 10},  {32, 2, 10},
                              {64, 4, 10},   {-80, -5, 20}, {80, 5, 0}};
    for (const Line& line : lines) {
        const int x = c.cx + line.offset;
        painter.drawLine(x, c.cy + 240, x, c.cy - 240);
        drawLabel(painter, x - line.labelShift, c.cy + 250, metres(line.label));
        drawLabel(painter, x - line.labelShift, c.cy - 270, metres(line.label));
    }
}

void drawRangeGrid(QPainter& painter, const Centre& c)
{
    for (int k = 0; k <= 15; ++k) {
        const int y = c.cy - 240 + 32 * k;
        painter.drawLine(c.cx - 80, y, c.cx + 80, y);
        drawLabel(painter, c.cx - 115, y - 10, metres(30 - 2 * k));
        drawLabel(painter, c.cx + 90, y - 10, metres(30 - 2 * k));
    }
}

void drawFieldOfView(QPainter& painter, const Centre& c)
{
    painter.setPen(QPen(kBlindZone, 1));
    const int edgeY = trunc(c.oy - t30 + 4);
    painter.drawLine(trunc(c.cx + t60), c.oy, c.cx + 80, edgeY);
    painter.drawLine(trunc(c.cx - t60), c.oy, c.cx - 80, edgeY);
}

} // namespace

void drawObjects(QPainter& painter, const Centre& c, const SensorFrame* objects)
{
    // A frame that opens with an unscaled record is not a picture of positions.
    if (objects == nullptr || objects->targets.empty() || objects->targets.front().detectionFlag != 0)
        return;
    for (const TargetRecord& target : objects->targets) {
        const int left = trunc(kPixelsPerMetre * target.y + c.cx - 2);
        const int bottom = trunc(-kPixelsPerMetre * target.x + c.oy + 2);
        painter.fillRect(QRect(left, bottom - 4, 4, 4), kObject);
    }
}

Centre centreOf(int width, int height)
{
    const int cx = width / 2;
    const int cy = height / 2;
    return {cx, cy, cy + kSensorRowBelowCentre};
}

void draw(QImage& image, const QFont& font, std::int32_t currentId, const SensorFrame* objects)
{
    drawBackground(image, font, currentId);
    QPainter painter(&image);
    drawObjects(painter, centreOf(image.width(), image.height()), objects);
}

void drawBackground(QImage& image, const QFont& font, std::int32_t currentId)
{
    image.fill(Qt::black);
    const Centre c = centreOf(image.width(), image.height());
    QPainter painter(&image);
    // Plain two-colour text, white on the text background, as the plot was designed.
    QFont plainFont = font;
    plainFont.setStyleStrategy(QFont::NoAntialias);
    painter.setFont(plainFont);

    drawSensorMark(painter, c);
    drawBlindZones(painter, c);
    painter.setPen(QPen(kGrid, 1));
    drawLabel(painter, c.cx - 64, c.cy - 304, "Sensor ID: 0x" + QString::number(static_cast<std::uint32_t>(currentId), 16).toUpper());
    drawLegend(painter, c);
    drawLateralGrid(painter, c);
    drawRangeGrid(painter, c);
    drawFieldOfView(painter, c);
}

} // namespace radar_plot
