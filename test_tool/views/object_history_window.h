#pragma once
// View > "Object History": range, angle and relative speed of the selected sensor's eight object
// slots over the last 30 s, three plots stacked on one time axis (seconds before the newest cycle,
// on the records' clock), one colour per slot named in the legend. Drawn with Qt Charts.
//
// The radar view keeps the history (see CChildView) while this window is shown; each cycle it takes
// in marks the window on the refresh clock, and the window redraws at most kMaxRepaintsPerSecond
// times a second. Hidden, it is detached from the view and costs nothing.
//
// UI thread only. The view must outlive the window.

#include <QWidget>

#include <array>
#include <chrono>

#include "protocol/identifiers.h"
#include "test_tool/views/frame_clock.h"

class CChildView;
class QChart;
class QChartView;
class QHideEvent;
class QLineSeries;
class QShowEvent;
class QValueAxis;

class ObjectHistoryWindow : public QWidget, private FrameClient {
public:
    static constexpr const char* kTitle = "Object History";
    static constexpr double kSpanSeconds = 30;
    static constexpr int kMaxRepaintsPerSecond = 30;
    enum Plot { Range, Angle, Speed, kPlots };

    explicit ObjectHistoryWindow(CChildView& view, QWidget* parent = nullptr);
    ~ObjectHistoryWindow() override;

    // Redraws the plots from the view's history now (also what the clock's tick does, paced).
    void refreshNow() override;
    // Redraws now, whatever the pacing (pictures).
    void redraw();

    const QLineSeries& series(Plot plot, int slot) const { return *m_series[plot][slot]; }
    QChart& chart(Plot plot) const { return *m_charts[plot]; }
    int redraws() const { return m_redraws; }
    static QColor slotColour(int slot);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void historyChanged();

    CChildView& m_view;
    std::array<QChart*, kPlots> m_charts{};      // owned by their views
    std::array<QChartView*, kPlots> m_chartViews{};
    std::array<QValueAxis*, kPlots> m_timeAxes{};
    std::array<QValueAxis*, kPlots> m_valueAxes{};
    std::array<std::array<QLineSeries*, kObjectSlots>, kPlots> m_series{};
    std::chrono::steady_clock::time_point m_lastRedraw{};
    int m_redraws = 0;
};
