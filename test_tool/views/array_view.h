#pragma once
// View > "Array": every heard sensor's field of view and its current cycle's objects in the vehicle
// frame, one colour per sensor, with a legend (SID, name, Sensor Health's verdict), the vehicle's
// outline, zoom (wheel, about the pointer) and pan (drag), and a tooltip per object giving both
// frames. Below, the mounting check: each sensor's yaw and position against the mounting file,
// estimated from objects that two overlapping sensors see at once.
//
// How it takes the data, like the other windows: a notice that a sensor's display frame holds a
// complete cycle (OnTargetUpdate, inside the decoder's synchronous send) copies that frame and
// feeds the mounting check; the picture is drawn at the refresh clock's next tick, once for every
// notice that came in between. What changes seldom (grid, outline, fields, marks, legend, the
// check's lines, Identify's answer) is drawn into a cached image, anew only when one of them
// changes; a paint copies it and draws the objects over it, and a new cycle repaints only the
// squares of the objects that go and come (a full window each time would cost more than all the rest). Health verdicts are read twice a second
// at most. sourceReset() drops everything from before a seek.
//
// Identify (the box in the corner, with its distance): while on, a sensor with an object closer than identifyMetres() is highlighted and named
// in large type for as long as that lasts; each new identification is reported to the handler (the
// Test Tool's log).
//
// UI thread only.

#include <QElapsedTimer>
#include <QImage>
#include <QRegion>
#include <QWidget>

#include <array>
#include <bitset>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "array/mount_check.h"
#include "array/mounting.h"
#include "radar/decoder_stats.h"
#include "radar/sensor_health.h"
#include "radar/target_store.h"
#include "radar/wide_time.h"
#include "test_tool/views/frame_clock.h"
#include "test_tool/views/plan_viewport.h"

class QCheckBox;
class QDoubleSpinBox;
class QMouseEvent;
class QPaintEvent;
class QResizeEvent;
class QWheelEvent;

class ArrayView : public QWidget, private FrameClient {
public:
    static constexpr const char* kTitle = "Array";
    static constexpr double kDefaultIdentifyMetres = 1.0;
    static constexpr int kHealthPeriodMs = 500;

    // `stats` (with its health model) outlives the view.
    explicit ArrayView(const DecoderStats& stats, QWidget* parent = nullptr);
    ~ArrayView() override;

    // Where Sensor Health's "now" is taken: the live bus's, or a recorded log's last record.
    void setHealthAtLatestRecord(bool atLatest) { m_healthAtLatestRecord = atLatest; }
    // The next refresh reads the health rows whenever they were read last (before a picture).
    void readHealthAtNextRefresh() { m_sinceHealth.invalidate(); }

    // The mounting in use and the errors its file gave ("file:line: what"), shown in the view.
    void setMounting(sensor_array::Mounting mounting, std::vector<std::string> errors = {});
    const sensor_array::Mounting& mounting() const { return m_check.mounting(); }
    const std::vector<std::string>& mountingErrors() const { return m_errors; }

    // WM_TARGET_UPDATE to the main frame's descendants: display frame `sensor` (1 ... 9) holds that
    // sensor's complete cycle, or was just emptied. Any other value copies nothing.
    void OnTargetUpdate(int sensor);
    // A seek or a new source: nothing from before it is shown or counted.
    void sourceReset();

    // The objects of a sensor's current cycle in the vehicle frame (empty when it has no pose).
    const std::vector<sensor_array::Point>& vehiclePoints(int sid) const { return m_vehiclePoints[sid - 1]; }
    // The legend's and the check's lines as shown.
    std::vector<QString> legendTexts() const;
    std::vector<QString> checkTexts() const;
    const sensor_array::Solution& solution() const { return m_check.solution(); }
    const sensor_array::MountCheck& mountCheck() const { return m_check; }
    // Solves the check now (it also solves by itself once a second of the records' time).
    void solveNow();

    // Also the "Identify" box and its distance in the window's top-right corner.
    void setIdentify(bool on);
    bool identify() const { return m_identify; }
    void setIdentifyMetres(double metres);
    double identifyMetres() const { return m_identifyMetres; }
    std::bitset<kSensorCount> identified() const { return m_identified; }
    void setIdentifiedHandler(std::function<void(int sid, const std::string& name)> handler) { m_onIdentified = std::move(handler); }

    const PlanViewport& viewport() const { return m_viewport; }
    // Wheel notches (negative: out) about a pixel; the whole array in the window; a drag.
    void zoomBy(double steps, QPointF about);
    void zoomToFit();
    void panBy(QPointF pixels);

    // The tooltip for a point of the view: the sensor, slot and values in both frames of the object
    // drawn there; empty when there is none.
    QString toolTipAt(QPoint point) const;

    // Takes what came in and shows it now (also what the refresh clock's tick does).
    void refreshNow() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override; // zoom to fit
    bool event(QEvent* event) override;

private:
    void drawBackground();
    QRegion objectsRegion() const; // where the objects are drawn now
    void backgroundChanged() { m_backgroundValid = false; }
    bool heard(int sid) const;
    void updateIdentified();
    bool updateHealth(); // true when the rows were read
    std::string nameOf(int sid) const;

    const DecoderStats& m_stats;
    sensor_array::MountCheck m_check;
    std::vector<std::string> m_errors;
    std::array<SensorFrame, kSensorCount> m_frames;
    std::array<std::vector<sensor_array::Point>, kSensorCount> m_vehiclePoints;
    std::vector<sensor_array::Point> m_ownPoints; // scratch for the check, kept to save allocations
    std::bitset<kSensorCount> m_changed;           // copies not yet transformed
    WideTime m_clock;                              // the records' time stamps, widened
    std::array<SensorHealthRow, kSensorCount> m_health{};
    QElapsedTimer m_sinceHealth;
    bool m_healthAtLatestRecord = false;
    bool m_identify = false;
    double m_identifyMetres = kDefaultIdentifyMetres;
    std::bitset<kSensorCount> m_identified;
    std::function<void(int, const std::string&)> m_onIdentified;
    PlanViewport m_viewport;
    bool m_viewportChosen = false; // the operator zoomed or panned: a resize keeps it
    QPointF m_dragFrom;
    QImage m_background;           // the cached layer under the objects
    QRegion m_objectsShown;        // where the last paint drew objects: repainted with the new ones
    bool m_backgroundValid = false;
    std::bitset<kSensorCount> m_shownHeard; // what the cached layer shows ...
    std::vector<QString> m_shownLegend;      // ...
    std::vector<QString> m_shownChecks;      // ... so a change redraws it
    std::uint64_t m_shownSolve = ~std::uint64_t{0};
    QCheckBox* m_identifyBox;        // owned by the window
    QDoubleSpinBox* m_identifyRange; // owned by the window
};
