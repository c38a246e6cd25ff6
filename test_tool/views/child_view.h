#pragma once
// The radar view: the main window's client area. It keeps its own copy of the nine display frames,
// each taken when the decoder says that frame holds a complete cycle (or was emptied), and paints
// the selected sensor's copy; its Pause/Run button
// holds the run state that makes the decoder drop batches while paused.
//
// How the application drives it (all on the UI thread unless said otherwise):
// - the main frame creates it as its central widget and keeps it for the whole run;
// - WM_TARGET_UPDATE to the main frame's children becomes OnTargetUpdate(), inside sendToUi(…, runFlag)
//   when it comes from the processing thread; it copies the frame it names and schedules one repaint,
//   at once when the last paint is more than a screen refresh ago, otherwise at the refresh clock's
//   next tick (so the view paints at most about 30 times a second however fast the notices come);
//   a notice of a sensor that is not shown, while selection and title are as last painted, only copies;
// - what never changes between resizes (grid, labels, blind zones, field of view, legend, title) is
//   drawn once into a cached image; a paint copies it and draws the objects over it;
// - isRunning() is the decoder's "paused or running" question and may be called from any thread;
// - the placement: the mouse wheel zooms about the sensor, a drag with the left button moves the
//   plot, zoomToFit() places the sensor so that the field of view fills the window, and
//   defaultScale() or a double-click goes back to the default picture (16 px/m, the sensor where
//   the fixed picture has it); the cached picture is drawn anew for each placement. Away from the
//   default the Pause button moves to the top right corner, off the grid's labels;
// - trails (off by default) and View > "Object History" take the selected sensor's complete cycles
//   into an ObjectHistory, kept only while one of them wants it; a change of sensor starts it afresh;
// - hovering over an object shows its slot and values in a tooltip. The tooltip reads the picture
//   last painted (its sensor, its frame and its placement), never a newer frame or selection that
//   is not yet drawn: what it names is what is under the pointer.

#include <QImage>
#include <QWidget>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

#include "radar/object_history.h"
#include "radar/target_store.h"
#include "test_tool/views/frame_clock.h"
#include "test_tool/views/radar_plot.h"

class QMouseEvent;
class QPaintEvent;
class QPushButton;
class QResizeEvent;
class QWheelEvent;

class CChildView : public QWidget, private FrameClient {
public:
    static constexpr int kPauseButtonId = 1280;

    explicit CChildView(QWidget* parent = nullptr);
    ~CChildView() override;

    // WM_TARGET_UPDATE. `wParam` 1 ... 9: display frame wParam - 1 is complete (or just emptied), so the
    // view replaces its copy of that sensor's frame; any other value copies nothing. It then schedules
    // one repaint (several notifications before the paint give one paint), unless the frame is of a
    // sensor not shown and nothing shown has changed since the last paint. `lParam` is ignored.
    // Returns 0.
    int OnTargetUpdate(std::uintptr_t wParam, std::intptr_t lParam = 0);
    // A command from a child control; the button's click arrives here as (1280, 0). Returns 0.
    int OnCommand(std::uintptr_t wParam, std::intptr_t lParam);

    // Any thread: true while running (the button reads "Pause"), false while paused ("Run").
    bool isRunning() const { return m_bRunning.load(std::memory_order_relaxed); }

    // While a handler is set (a replay runs), the Pause/Run button is the replay's: a click calls the
    // handler, the view keeps decoding (its run state stays running, so a step shows the cycle it
    // steps to) and the button shows what showPaused() last said. Without one, the button pauses the
    // view itself. Setting or clearing a handler leaves the view running.
    void setPauseHandler(std::function<void()> handler);
    bool hasPauseHandler() const { return static_cast<bool>(m_pauseHandler); }
    // The button's text while a handler is set: "Run" when paused, else "Pause".
    void showPaused(bool paused);

    // A line across the top of the plot (e.g. "channel lent to the Configuration Tool"); empty: none.
    void setNotice(const QString& notice);
    const QString& notice() const { return m_notice; }

    // The source was reset (a seek, a new source): every copy, trail and history sample from before
    // it is dropped and the picture repainted, so nothing from before is shown.
    void sourceReset();

    QPushButton& pauseButton() const { return *m_pPauseButton; }
    // The view's copy of display frame n - 1.
    const SensorFrame& frameCopy(int sensor) const { return m_frames[sensor - 1]; }

    // The plot's scale in pixels per metre; 16 by default.
    double pixelsPerMetre() const { return m_placement.pixelsPerMetre; }
    void setPixelsPerMetre(double pixelsPerMetre);
    const radar_plot::Placement& placement() const { return m_placement; }
    // Moves the plot by `pixels` (as a drag does).
    void panBy(QPoint pixels);
    // Wheel steps (one notch = 1; negative zooms out), each 1.25 times the scale, about the sensor.
    void zoomBy(double steps);
    void zoomToFit();
    void defaultScale();

    // Fading dots behind each object: its positions of the last two seconds.
    bool trails() const { return m_trails; }
    void setTrails(bool on);

    // The selected sensor's history; `watcher` (null to stop) is called after each cycle taken in.
    const ObjectHistory& objectHistory() const { return m_history; }
    int historySensor() const { return m_historySensor; }
    void setHistoryWatcher(std::function<void()> watcher);

    // The tooltip for a point of the view: the slot and values of the object drawn there; empty when
    // there is none.
    QString toolTipAt(QPoint point) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    void refreshNow() override; // the refresh clock's tick
    void schedulePaint();
    int OnCreate();
    void OnSize();
    void OnPaint();
    bool OnEraseBkgnd();
    void DrawRadarPlot();
    void takeIntoHistory(int sensor);
    bool wantsHistory() const { return m_trails || static_cast<bool>(m_historyWatcher); }
    void redraw();
    void setPlacement(const radar_plot::Placement& placement);
    void placePauseButton();

    QPushButton* m_pPauseButton = nullptr; // child of the view
    std::atomic<bool> m_bRunning{false};
    std::array<SensorFrame, kSensorCount> m_frames;
    bool m_bUpdatePending = false;
    bool m_paintScheduled = false;  // update() called, paint not yet done
    RefreshPacer m_pacer;
    QImage m_background;            // drawn for m_backgroundId at the image's size
    std::int32_t m_backgroundId = 0;
    QFont m_backgroundFont;
    radar_plot::Placement m_backgroundPlacement;
    int m_shownSensor = -1;         // what the last paint showed: selection ...
    std::int32_t m_shownId = -1;    // ... and title
    radar_plot::Placement m_placement;
    // What the last paint showed, for the tooltip: the objects and where they were drawn.
    SensorFrame m_drawnObjects;
    bool m_drawnAny = false; // a frame was drawn (a sensor was selected)
    radar_plot::Centre m_drawnCentre{};
    double m_drawnScale = radar_plot::kPixelsPerMetre;
    std::optional<QPoint> m_dragFrom; // where the left button went down, while it is held
    bool m_trails = false;
    ObjectHistory m_history;
    int m_historySensor = 0;
    std::function<void()> m_historyWatcher;
    std::function<void()> m_pauseHandler;
    QString m_notice;
};
