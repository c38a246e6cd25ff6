#pragma once
// The radar view drawn offscreen, and the pixel helpers its tests read pictures with.

#include <QImage>
#include <QRect>

#include <cstdint>

#include "test_tool/views/child_view.h"
#include "tests/test_tool/views/store_fixture.h"

namespace radar_view_test {

constexpr QRgb kBlack = qRgb(0, 0, 0);
constexpr QRgb kRed = qRgb(255, 0, 0);
constexpr QRgb kGreen = qRgb(0, 255, 0);

inline QRgb at(const QImage& image, int x, int y)
{
    return image.pixel(x, y) | 0xFF000000u; // opaque, as qRgb makes them
}

// Bounding box of every pixel of `colour`; empty when there is none.
inline QRect extentOf(const QImage& image, QRgb colour)
{
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (at(image, x, y) == colour)
                box |= QRect(x, y, 1, 1);
    return box;
}

inline int countOf(const QImage& image, QRgb colour)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += at(image, x, y) == colour ? 1 : 0;
    return count;
}

class RadarViewFixture : public StoreTest {
protected:
    QImage render(QSize size)
    {
        view.resize(size);
        return view.grab().toImage().convertToFormat(QImage::Format_RGB32);
    }

    // Puts the frame into the store and tells the view that the sensor's cycle is complete.
    void notify(int sensor, const SensorFrame& frame)
    {
        g_displayFrames[sensor - 1] = frame;
        view.OnTargetUpdate(static_cast<std::uintptr_t>(sensor));
    }

    CChildView view;
};

} // namespace radar_view_test
