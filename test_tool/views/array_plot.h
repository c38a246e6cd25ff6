#pragma once
// The array view's picture, in free functions apart from the widget: a metric grid, the vehicle's
// outline, each sensor's field of view (30 m, ±60°, as the radar view draws it) and mark in the
// sensor's colour, the objects in the vehicle frame, the legend, and the large-type answer of
// Identify. Every position goes through the viewport, so zoom and pan move everything alike.

#include <QColor>
#include <QPointF>
#include <QString>

#include <vector>

#include "array/mounting.h"
#include "test_tool/views/plan_viewport.h"

class QPainter;
class QSize;

namespace array_plot {

constexpr int kObjectSize = 5;       // pixels, a square about the object
constexpr int kPickPixels = 5;       // a tooltip finds an object this close to the pointer

// Nine colours told apart on black, sensor 1 first.
QColor sensorColour(int sid);

void drawGrid(QPainter& painter, const PlanViewport& viewport, QSize size);
void drawVehicle(QPainter& painter, const PlanViewport& viewport, QSize size, const sensor_array::VehicleOutline& vehicle);
// The field of view as a translucent sector; brighter while `highlighted`.
void drawField(QPainter& painter, const PlanViewport& viewport, QSize size, const sensor_array::Pose& pose, QColor colour,
               bool highlighted);
void drawSensorMark(QPainter& painter, const PlanViewport& viewport, QSize size, const sensor_array::Pose& pose,
                    QColor colour, int sid);
void drawObjects(QPainter& painter, const PlanViewport& viewport, QSize size,
                 const std::vector<sensor_array::Point>& vehiclePoints, QColor colour);

struct TextLine {
    QString text;
    QColor colour;
};
// Lines from the top-left corner down (the legend) or from the bottom-left corner up (the check).
void drawLines(QPainter& painter, QSize size, const std::vector<TextLine>& lines, bool fromBottom);
// "SID 2 front-right" in large type across the top, one line per identified sensor.
void drawIdentified(QPainter& painter, QSize size, const std::vector<TextLine>& lines);

} // namespace array_plot
