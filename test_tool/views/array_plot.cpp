/*
 * Draws the array view's picture with a painter the caller supplies, turning every plan position
 * in metres into pixels through the given PlanViewport and widget size. Each part (grid, vehicle,
 * field, mark, objects, text lines) is a separate call, so the caller chooses their order and
 * target image. drawIdentified enlarges the painter's font and restores it afterwards.
 */
#include "test_tool/views/array_plot.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPolygonF>

#include <cmath>

using sensor_array::Point;
using sensor_array::Pose;

namespace array_plot {

namespace {

const QColor kGrid(60, 60, 60);
const QColor kGridText(128, 128, 128);
const QColor kVehicle(200, 200, 200);
constexpr int kFieldAlpha = 40;
constexpr int kHighlightAlpha = 130;
constexpr double kArcStepDegrees = 5;
constexpr int kGridMinPixels = 40; // grid lines at least this far apart
constexpr int kIdentifyPointSize = 36;

QPointF pixelOf(const PlanViewport& viewport, QSize size, Point p)
{
    return viewport.toPixel(p.x, p.y, QSizeF(size));
}

} // namespace

QColor sensorColour(int sid)
{
    static const QColor colours[] = {{255, 80, 80},  {80, 200, 255}, {120, 255, 80}, {255, 200, 40}, {220, 110, 255},
                                     {255, 140, 0},  {0, 230, 180},  {255, 120, 200}, {180, 180, 255}};
    // Wraps modulo nine: sid 1 takes the first colour, sid 9 the last, sid 10 the first again and
    // sid 0 the last.
    return colours[(sid - 1 + 9) % 9];
}

void drawGrid(QPainter& painter, const PlanViewport& viewport, QSize size)
{
    // Takes the first step whose lines fall at least 40 pixels apart. At 12 pixels per metre, 1 m
    // gives 12 and 2 m gives 24, so 5 m (60) is chosen; below 0.4 pixels per metre the step stays
    // at 100 m.
    double step = 1;
    for (double candidate : {1.0, 2.0, 5.0, 10.0, 20.0, 50.0, 100.0}) {
        step = candidate;
        if (candidate * viewport.pixelsPerMetre() >= kGridMinPixels)
            break;
    }
    const QSizeF sizeF(size);
    const QPointF topLeft = viewport.toPlan({0, 0}, sizeF);
    const QPointF bottomRight = viewport.toPlan({sizeF.width(), sizeF.height()}, sizeF);
    painter.setPen(kGrid);
    // Plan x grows upward, so the bottom edge holds the smallest x. Starting at the step multiple
    // below it keeps lines on whole multiples, and each x becomes a horizontal line.
    for (double x = std::floor(bottomRight.x() / step) * step; x <= topLeft.x(); x += step) {
        const double row = viewport.toPixel(x, 0, sizeF).y();
        painter.drawLine(QPointF(0, row), QPointF(sizeF.width(), row));
    }
    // Plan y grows to the right, so the columns run from the left edge's multiple out to the right
    // edge.
    for (double y = std::floor(topLeft.y() / step) * step; y <= bottomRight.y(); y += step) {
        const double column = viewport.toPixel(0, y, sizeF).x();
        painter.drawLine(QPointF(column, 0), QPointF(column, sizeF.height()));
    }
    painter.setPen(kGridText);
    const QString legend = QString("grid %1 m, x up, y right").arg(step);
    painter.drawText(QPointF(sizeF.width() - QFontMetrics(painter.font()).horizontalAdvance(legend) - 8, sizeF.height() - 8),
                     legend);
}

void drawVehicle(QPainter& painter, const PlanViewport& viewport, QSize size, const sensor_array::VehicleOutline& vehicle)
{
    // Opposite corners in plan coordinates; normalized() orders them whichever way the viewport
    // maps them.
    const QPointF front = pixelOf(viewport, size, {vehicle.length / 2, -vehicle.width / 2});
    const QPointF back = pixelOf(viewport, size, {-vehicle.length / 2, vehicle.width / 2});
    painter.setPen(QPen(kVehicle, 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRectF(front, back).normalized());
    // A tick at the front, so the rectangle shows which way the vehicle faces.
    const QPointF nose = pixelOf(viewport, size, {vehicle.length / 2, 0});
    // The tick is a quarter of the length, at most 0.5 m: a 4 m vehicle gives 0.5 m, a 1.2 m
    // vehicle gives 0.3 m.
    const QPointF inside = pixelOf(viewport, size, {vehicle.length / 2 - std::min(vehicle.length / 4, 0.5), 0});
    painter.drawLine(nose, inside);
}

void drawField(QPainter& painter, const PlanViewport& viewport, QSize size, const Pose& pose, QColor colour, bool highlighted)
{
    QPolygonF sector;
    sector << pixelOf(viewport, size, {pose.x, pose.y});
    // Arc points every 5° in the sensor frame, moved into the vehicle frame by the pose. The 1e-9
    // lets the last angle in despite rounding in the sums, so a half angle of 60° gives 25 arc
    // points besides the apex.
    for (double a = -sensor_array::kFieldHalfAngleDegrees; a <= sensor_array::kFieldHalfAngleDegrees + 1e-9; a += kArcStepDegrees) {
        const double r = sensor_array::kFieldRangeMetres;
        sector << pixelOf(viewport, size,
                          sensor_array::toVehicle(pose, {r * std::cos(sensor_array::radians(a)), r * std::sin(sensor_array::radians(a))}));
    }
    QColor fill = colour;
    fill.setAlpha(highlighted ? kHighlightAlpha : kFieldAlpha);
    painter.setBrush(fill);
    QColor edge = colour;
    edge.setAlpha(highlighted ? 255 : 140);
    painter.setPen(QPen(edge, highlighted ? 3 : 1));
    painter.drawPolygon(sector);
}

void drawSensorMark(QPainter& painter, const PlanViewport& viewport, QSize size, const Pose& pose, QColor colour, int sid)
{
    const QPointF at = pixelOf(viewport, size, {pose.x, pose.y});
    painter.setPen(QPen(colour, 2));
    painter.setBrush(QColor(40, 40, 40));
    painter.drawEllipse(at, 5, 5);
    painter.setPen(colour);
    painter.drawText(at + QPointF(7, -7), QString::number(sid));
}

void drawObjects(QPainter& painter, const PlanViewport& viewport, QSize size, const std::vector<Point>& points, QColor colour)
{
    // Each object is a square kObjectSize pixels wide, centred on its pixel position and filled
    // without an outline.
    constexpr double half = kObjectSize / 2.0;
    for (const Point& p : points) {
        const QPointF at = pixelOf(viewport, size, p);
        painter.fillRect(QRectF(at.x() - half, at.y() - half, kObjectSize, kObjectSize), colour);
    }
}

void drawLines(QPainter& painter, QSize size, const std::vector<TextLine>& lines, bool fromBottom)
{
    const QFontMetrics metrics(painter.font());
    const int step = metrics.height();
    // From the bottom, the first baseline is placed so the last line ends 8 pixels above the edge:
    // height 700, three lines of 16 and ascent 12 give baselines 656, 672 and 688.
    int y = fromBottom ? size.height() - 8 - step * static_cast<int>(lines.size()) + metrics.ascent() : 8 + metrics.ascent();
    for (const TextLine& line : lines) {
        painter.setPen(line.colour);
        painter.drawText(8, y, line.text);
        y += step;
    }
}

void drawIdentified(QPainter& painter, QSize size, const std::vector<TextLine>& lines)
{
    if (lines.empty())
        return;
    QFont font = painter.font();
    font.setPointSize(kIdentifyPointSize);
    font.setBold(true);
    const QFont kept = painter.font();
    painter.setFont(font);
    const int step = QFontMetrics(font).height();
    // Lines start a third of the way down, each centred across the full width in a box one line
    // high.
    int y = size.height() / 3;
    for (const TextLine& line : lines) {
        painter.setPen(line.colour);
        painter.drawText(QRect(0, y, size.width(), step), Qt::AlignHCenter | Qt::AlignVCenter, line.text);
        y += step;
    }
    painter.setFont(kept);
}

} // namespace array_plot
