#pragma once
// View > "Object History": range, angle and relative speed of the selected sensor's eight object
// slots over the last 30 s, three plots stacked on one time axis (seconds before the newest cycle,
// on the records' clock), one colour per slot named in the legend.
//
// Drawn with QPainter: Qt Charts took 15 to 25 ms a redraw for the three plots, a third of a core at
// a sensor's 20 Hz. Here the frames, grid, labels and legend are drawn once into a cached image
// (again only when the size or a plot's value range changes) and a redraw adds eight polylines per
// plot from the history, with buffers kept between redraws.
//
// The radar view keeps the history (see CChildView) while this window is shown; each cycle it takes
// in marks the window on the refresh clock, and the window repaints at most kMaxRepaintsPerSecond
// times a second. Hidden, it is detached from the view and costs nothing.
//
// UI thread only. The view must outlive the window.

#include <QImage>
#include <QPointF>
#include <QWidget>

#include <array>
#include <chrono>
#include <vector>

#include "protocol/identifiers.h"
#include "test_tool/views/frame_clock.h"

class CChildView;
class QHideEvent;
class QPaintEvent;
class QShowEvent;

class ObjectHistoryWindow : public QWidget, private FrameClient {
public:
    static constexpr const char* kTitle = "Object History";
    static constexpr double kSpanSeconds = 30;
    static constexpr int kMaxRepaintsPerSecond = 30;
    enum Plot { Range, Angle, Speed, kPlots };

    explicit ObjectHistoryWindow(CChildView& view, QWidget* parent = nullptr);
    ~ObjectHistoryWindow() override;

    // Schedules a repaint, paced (also what the clock's tick does).
    void refreshNow() override;
    // Repaints now, whatever the pacing (pictures).
    void redraw();

    // Points of a slot's line in a plot at the last paint.
    int plottedPoints(Plot plot, int slot) const { return m_plotted[plot][slot]; }
    int paints() const { return m_paints; }
    static QColor slotColour(int slot);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    struct ValueRange {
        double low = 0;
        double high = 1;
        double step = 0.25;
        bool operator==(const ValueRange&) const = default;
    };

    void historyChanged();
    QRect plotArea(int plot) const;
    void drawBackground();

    CChildView& m_view;
    std::array<ValueRange, kPlots> m_ranges{};
    QImage m_background;
    std::array<ValueRange, kPlots> m_backgroundRanges{};
    std::vector<QPointF> m_points; // one line's points; capacity kept between paints
    std::array<std::array<int, kObjectSlots>, kPlots> m_plotted{};
    std::chrono::steady_clock::time_point m_lastRepaint{};
    bool m_repaintScheduled = false;
    int m_paints = 0;
};
