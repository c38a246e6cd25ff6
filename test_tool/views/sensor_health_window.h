#pragma once
// View > "Sensor Health": one row per sensor 1 ... 9 with the health model's figures and verdict, the
// row coloured by its verdict and the verdict's reason in its tooltip, and below, the bus's foreign
// frames and its other known frames (best-CT report, handshake, boot-code commands). While the model
// says the channel is lent out, a line above the table says so. Updated twice a second while
// shown: a half-second timer marks the window on the refresh clock, whose tick takes a copy of the
// model and sets only the cells whose text changed. A closed (hidden) window costs nothing.
//
// UI thread only. The figures come from the decoder's stats: its health model.

#include <QWidget>
#include <QTimer>

#include <array>
#include <cstdint>
#include <functional>

#include "radar/decoder_stats.h"
#include "radar/sensor_health.h"
#include "test_tool/views/frame_clock.h"

class QLabel;
class QTableWidget;
class QHideEvent;
class QShowEvent;

class SensorHealthWindow : public QWidget, private FrameClient {
public:
    static constexpr int kUpdatePeriodMs = 500; // 2 Hz
    static constexpr const char* kTitle = "Sensor Health";

    // `stats` (with its health model) outlives the window.
    explicit SensorHealthWindow(const DecoderStats& stats, QWidget* parent = nullptr);
    ~SensorHealthWindow() override;

    // Where "now" is taken on the records' clock: the live bus's by default; a recorded log's last
    // record for pictures of it.
    enum class Now { Live, LatestRecord };
    void setNow(Now now) { m_now = now; }

    // Takes the figures and shows them now (also what the refresh clock's tick does).
    void refreshNow() override;

    const QTableWidget& table() const { return *m_table; }
    const std::array<SensorHealthRow, kSensorCount>& rows() const { return m_rows; }
    QString foreignText() const;
    QString otherKnownText() const;
    bool showsChannelLent() const;
    // The colour a row has for its verdict.
    static QColor rowColour(HealthVerdict verdict);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void setCell(int row, int column, const QString& text);

    const DecoderStats& m_stats;
    QTableWidget* m_table;  // owned by the window
    QLabel* m_foreign;      // owned by the window
    QLabel* m_otherKnown;   // owned by the window
    QLabel* m_lent;         // owned by the window
    QTimer m_timer;
    Now m_now = Now::Live;
    std::array<SensorHealthRow, kSensorCount> m_rows{};
    std::array<HealthVerdict, kSensorCount> m_shownVerdicts{};
    bool m_coloured = false;
};
