#pragma once
// The radar view's picture: a fixed metric plan view in front of the sensor (16 pixels per metre,
// 30 m ahead, 5 m to each side) with blind zones, field of view, grid, labels, legend and title,
// and the objects of one frame. The plot keeps its size and stays centred in the image; whatever
// falls outside is cut off.

#include <QColor>
#include <QFont>

#include <cstdint>

class QImage;
class QPainter;
struct SensorFrame;

namespace radar_plot {

constexpr int kPixelsPerMetre = 16;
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
void draw(QImage& image, const QFont& font, std::int32_t currentId, const SensorFrame* objects);

// The same in two layers. What depends only on the size and the title (grid, labels, blind zones,
// field of view, legend, sensor, title): drawn once and kept while they stay. Nothing is drawn
// after the title that could cover it, and the objects go over everything, so the two layers give
// exactly the picture of draw().
void drawBackground(QImage& image, const QFont& font, std::int32_t currentId);
void drawObjects(QPainter& painter, const Centre& c, const SensorFrame* objects);

} // namespace radar_plot
