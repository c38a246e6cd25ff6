#pragma once
// The radar view's picture: a metric plan view in front of the sensor (16 pixels per metre by
// default, 30 m ahead, 5 m to each side) with blind zones, field of view, grid, labels, legend and
// title, and the objects of one frame. The plot stays centred in the image; whatever falls outside
// is cut off. At the default placement (16 px/m, the sensor where the fixed picture has it) the
// picture is exactly the fixed one.
//
// Any other placement (zoomed, fitted to the window, or panned) draws a free plan view: the sensor
// may be anywhere, blind zones and the whole field of view (its edges and its arc at 30 m) scale
// about it, and a grid covers the whole image with lines every 1, 2, 5, 10, 20, 50 or 100 m, the
// finest that keeps them kGridMinPixels apart. Range labels run down the left edge and lateral
// labels along the bottom edge; a label that would lie over the field of view (or over another
// label) is left out. The title goes to the top left corner, the legend to the bottom right one.
// Texts, the sensor mark and the legend keep their size.

#include <QColor>
#include <QFont>
#include <QPainterPath>
#include <QPoint>

#include <cstdint>

class ObjectHistory;
class QImage;
class QPainter;
struct SensorFrame;
struct TargetRecord;

namespace radar_plot {

constexpr int kPixelsPerMetre = 16;      // the default scale
constexpr double kMinPixelsPerMetre = 1;
constexpr double kMaxPixelsPerMetre = 256;
constexpr double kFieldRangeMetres = 30;        // the field of view: 30 m ...
constexpr double kFieldHalfAngleDegrees = 60;   // ... within ±60° of the forward axis
constexpr double kTrailSeconds = 2;             // trails show the positions of the last 2 s
constexpr int kSensorRowBelowCentre = 240; // Oy = cy + 240
constexpr int kGridMinPixels = 40;         // the free grid's lines are at least this far apart
constexpr int kFitMargin = 8;              // pixels left free at the edges by zoomToFit

const QColor kTextColour(255, 255, 255);
const QColor kTextBackground(1, 0, 0);   // behind every text cell and in the gaps of the hatch
const QColor kSensorOutline(255, 0, 0);
const QColor kSensorFill(128, 128, 128);
const QColor kBlindZone(80, 20, 120);    // hatch and field-of-view edges
const QColor kGrid(128, 128, 128);
const QColor kObject(0, 255, 0);

// Where the plot lies in the image: its scale, and how far the sensor is moved from where the fixed
// picture has it. A bare scale is a zoom about the sensor's usual place.
struct Placement {
    double pixelsPerMetre = kPixelsPerMetre;
    QPoint shift;

    Placement() = default;
    Placement(double scale, QPoint moved = {}) : pixelsPerMetre(scale), shift(moved) {} // NOLINT: a scale alone is a placement
    bool isDefault() const { return pixelsPerMetre == kPixelsPerMetre && shift.isNull(); }
    bool operator==(const Placement&) const = default;
};

// The plot's centre for an image of the given size: cx, cy the image's centre (moved by `shift`),
// oy the sensor's row.
struct Centre {
    int cx;
    int cy;
    int oy; // row of the sensor
};
Centre centreOf(int width, int height, QPoint shift = {});

// Draws the whole plot into `image`, which is first made black. `objects` is the selected sensor's
// frame, or null when no sensor is selected. Objects are drawn only when the frame is not empty and
// its first record is scaled (detectionFlag 0).
void draw(QImage& image, const QFont& font, std::int32_t currentId, const SensorFrame* objects,
          const Placement& placement = {});

// The same in two layers. What depends only on the size and the title (grid, labels, blind zones,
// field of view, legend, sensor, title): drawn once and kept while they stay. Nothing is drawn
// after the title that could cover it, and the objects go over everything, so the two layers give
// exactly the picture of draw().
void drawBackground(QImage& image, const QFont& font, std::int32_t currentId, const Placement& placement = {});
void drawObjects(QPainter& painter, const Centre& c, const SensorFrame* objects,
                 double pixelsPerMetre = kPixelsPerMetre);

// Each slot's positions of the last kTrailSeconds before the history's newest sample, as dots that
// fade with age (the newest nearly opaque), drawn under the objects.
void drawTrails(QPainter& painter, const Centre& c, const ObjectHistory& history, double pixelsPerMetre);

// The placement at which the field of view (30 m, ±60°) fills an image of this size, kFitMargin
// inside the edges that limit it and centred between the others; the scale within
// kMinPixelsPerMetre ... kMaxPixelsPerMetre.
Placement fitPlacement(int width, int height);

// The field of view's outline for a centre and scale (the sector, apex 4 default pixels behind the
// sensor).
QPainterPath fieldOfView(const Centre& c, double pixelsPerMetre);

// The object drawn nearest to `point` (within a few pixels of its square), or null. Same rule as
// drawObjects for which objects are drawn; on a tie the later record, which is drawn on top.
const TargetRecord* objectAt(const Centre& c, const SensorFrame* objects, double pixelsPerMetre, int px, int py);

} // namespace radar_plot
