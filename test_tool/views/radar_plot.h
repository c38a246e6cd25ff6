#pragma once
// The radar view's picture: a metric plan view in front of the sensor (16 pixels per metre by
// default, 30 m ahead, 5 m to each side) with blind zones, field of view, grid, labels, legend and
// title, and the objects of one frame. The plot stays centred in the image; whatever falls outside
// is cut off. Other scales zoom the plot about the sensor, which stays where it is: lines, zones and
// objects scale, texts, the sensor mark and the legend keep their size (labels that would crowd
// each other are left out). At the default scale the picture is exactly the fixed one.

#include <QColor>
#include <QFont>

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

const QColor kTextColour(255, 255, 255);
const QColor kTextBackground(1, 0, 0);   // behind every text cell and in the gaps of the hatch
const QColor kSensorOutline(255, 0, 0);
const QColor kSensorFill(128, 128, 128);
const QColor kBlindZone(80, 20, 120);    // hatch and field-of-view edges
const QColor kGrid(128, 128, 128);
const QColor kObject(0, 255, 0);

// The plot's centre for an image of the given size.
struct Centre {
    int cx;
    int cy;
    int oy; // row of the sensor
};
Centre centreOf(int width, int height);

// Draws the whole plot into `image`, which is first made black. `objects` is the selected sensor's
// frame, or null when no sensor is selected. Objects are drawn only when the frame is not empty and
// its first record is scaled (detectionFlag 0).
void draw(QImage& image, const QFont& font, std::int32_t currentId, const SensorFrame* objects,
          double pixelsPerMetre = kPixelsPerMetre);

// The same in two layers. What depends only on the size and the title (grid, labels, blind zones,
// field of view, legend, sensor, title): drawn once and kept while they stay. Nothing is drawn
// after the title that could cover it, and the objects go over everything, so the two layers give
// exactly the picture of draw().
void drawBackground(QImage& image, const QFont& font, std::int32_t currentId,
                    double pixelsPerMetre = kPixelsPerMetre);
void drawObjects(QPainter& painter, const Centre& c, const SensorFrame* objects,
                 double pixelsPerMetre = kPixelsPerMetre);

// Each slot's positions of the last kTrailSeconds before the history's newest sample, as dots that
// fade with age (the newest nearly opaque), drawn under the objects.
void drawTrails(QPainter& painter, const Centre& c, const ObjectHistory& history, double pixelsPerMetre);

// The scale at which the field of view (30 m, ±60°) fills an image of this size about the sensor,
// a few pixels inside its edges, within kMinPixelsPerMetre ... kMaxPixelsPerMetre.
double fitScale(int width, int height);

// The object drawn nearest to `point` (within a few pixels of its square), or null. Same rule as
// drawObjects for which objects are drawn; on a tie the later record, which is drawn on top.
const TargetRecord* objectAt(const Centre& c, const SensorFrame* objects, double pixelsPerMetre, int px, int py);

} // namespace radar_plot
