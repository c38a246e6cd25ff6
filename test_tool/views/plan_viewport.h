#pragma once
// Zoom and pan of a plan view in metres: which point of the plan sits in the middle of the widget
// and how many pixels a metre takes. The plan's x (forward) is drawn upward and its y to the right,
// as in the radar view. A plain value; the widget that owns it turns wheel and drag into calls.

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <algorithm>
#include <cmath>

class PlanViewport {
public:
    static constexpr double kMinPixelsPerMetre = 1;
    static constexpr double kMaxPixelsPerMetre = 256;
    static constexpr double kWheelStep = 1.25; // one notch

    // Pixel of a plan point in a widget of `size`.
    QPointF toPixel(double x, double y, QSizeF size) const
    {
        return {size.width() / 2 + (y - m_centreY) * m_scale, size.height() / 2 - (x - m_centreX) * m_scale};
    }
    // Plan point (x, y) of a pixel.
    QPointF toPlan(QPointF pixel, QSizeF size) const
    {
        return {m_centreX - (pixel.y() - size.height() / 2) / m_scale, m_centreY + (pixel.x() - size.width() / 2) / m_scale};
    }

    double pixelsPerMetre() const { return m_scale; }

    // Zooms by `steps` wheel notches (negative: out) keeping the plan point under `pixel` in place.
    void zoomAbout(QPointF pixel, double steps, QSizeF size)
    {
        const QPointF fixed = toPlan(pixel, size);
        m_scale = std::clamp(m_scale * std::pow(kWheelStep, steps), kMinPixelsPerMetre, kMaxPixelsPerMetre);
        const QPointF moved = toPlan(pixel, size);
        m_centreX += fixed.x() - moved.x();
        m_centreY += fixed.y() - moved.y();
    }
    // Moves the plan with the mouse by `pixels`.
    void panBy(QPointF pixels)
    {
        m_centreX += pixels.y() / m_scale;
        m_centreY -= pixels.x() / m_scale;
    }
    // Shows the plan rectangle from (minX, minY) to (maxX, maxY) whole, with a margin of pixels.
    void fit(double minX, double minY, double maxX, double maxY, QSizeF size, double margin = 10)
    {
        m_centreX = (minX + maxX) / 2;
        m_centreY = (minY + maxY) / 2;
        const double across = std::max(size.width() - 2 * margin, 1.0) / std::max(maxY - minY, 0.1);
        const double along = std::max(size.height() - 2 * margin, 1.0) / std::max(maxX - minX, 0.1);
        m_scale = std::clamp(std::min(across, along), kMinPixelsPerMetre, kMaxPixelsPerMetre);
    }

private:
    double m_centreX = 0; // m
    double m_centreY = 0; // m
    double m_scale = 8;   // pixels per metre
};
