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
// - isRunning() is the decoder's "paused or running" question and may be called from any thread.

#include <QImage>
#include <QWidget>

#include <array>
#include <atomic>
#include <cstdint>

#include "test_tool/radar/target_store.h"
#include "test_tool/views/frame_clock.h"

class QPaintEvent;
class QPushButton;
class QResizeEvent;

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

    QPushButton& pauseButton() const { return *m_pPauseButton; }
    // The view's copy of display frame n - 1.
    const SensorFrame& frameCopy(int sensor) const { return m_frames[sensor - 1]; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refreshNow() override; // the refresh clock's tick
    void schedulePaint();
    int OnCreate();
    void OnSize();
    void OnPaint();
    bool OnEraseBkgnd();
    void DrawRadarPlot();

    QPushButton* m_pPauseButton = nullptr; // child of the view
    std::atomic<bool> m_bRunning{false};
    std::array<SensorFrame, kSensorCount> m_frames;
    bool m_bUpdatePending = false;
    bool m_paintScheduled = false;  // update() called, paint not yet done
    RefreshPacer m_pacer;
    QImage m_background;            // drawn for m_backgroundId at the image's size
    std::int32_t m_backgroundId = 0;
    QFont m_backgroundFont;
    int m_shownSensor = -1;         // what the last paint showed: selection ...
    std::int32_t m_shownId = -1;    // ... and title
};
