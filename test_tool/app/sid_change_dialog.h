#pragma once
// Tools > "Change Sensor ID…": the guided change of one sensor's SID on the Test Tool's own channel.
// Lists the sensors heard now (Sensor Health's figures), takes the new SID, refuses what would
// confuse the bus (a SID in use, a block with two senders, a replay), sends the boot-code SID command
// once, checks the handshake, asks for the reset and watches the sensor come back on its new block
// (SidChange judges; this window shows and logs). Every step goes to the Test Tool's log; the result
// is one line the engineer can copy.
//
// UI thread only. The acquisition outlives the window.

#include <QDialog>
#include <QTimer>

#include <array>
#include <memory>
#include <optional>
#include <utility>

#include "radar/sensor_health.h"
#include "test_tool/can/sid_change_run.h"

class CanAcquisition;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;

class SidChangeDialog : public QDialog {
public:
    static constexpr int kPollMs = 50; // the watch is read and the clock looked at this often

    SidChangeDialog(CanAcquisition& acquisition, QWidget* parent = nullptr);
    ~SidChangeDialog() override;

    // The sensors table, the choices and the buttons (tests drive them as the engineer would).
    QTableWidget& sensors() { return *m_sensors; }
    QSpinBox& newSid() { return *m_newSid; }
    QCheckBox& targetRemoved() { return *m_targetRemoved; }
    QSpinBox& limitSeconds() { return *m_limit; }
    QPushButton& sendButton() { return *m_send; }
    QPushButton& cancelButton() { return *m_cancel; }
    // What the change is doing or how it ended.
    QString statusText() const;
    // Why Send is disabled now; empty when it is not.
    QString refusalText() const;
    // The one-line result of the last change; empty before one ended.
    QString resultLine() const;
    // The change under way or the last one; null before the first send.
    const SidChange* change() const { return m_run ? &m_run->change() : nullptr; }
    // The SID of the chosen sensor; 0 when none.
    int chosenSid() const;
    // Reads the health model and the watch now (the timer does every kPollMs).
    void poll();

protected:
    void reject() override; // Escape and the window's close: a change under way is cancelled first

private:
    void refreshSensors();
    void updateRefusal();
    void send();
    void cancel();
    void follow();
    void finish();
    bool running() const { return m_run && !m_run->change().finished(); }

    CanAcquisition& m_acquisition;
    std::array<SensorHealthRow, kSensorCount> m_rows{};
    std::unique_ptr<SidChangeRun> m_run;
    QTableWidget* m_sensors = nullptr;
    QSpinBox* m_newSid = nullptr;
    QCheckBox* m_targetRemoved = nullptr;
    QSpinBox* m_limit = nullptr;
    QLabel* m_refusal = nullptr;
    QLabel* m_status = nullptr;
    QLineEdit* m_result = nullptr;
    QPushButton* m_send = nullptr;
    QPushButton* m_cancel = nullptr;
    QTimer m_timer;
    std::optional<std::pair<int, int>> m_follow; // a changed sensor's old and new SID, until it is listed anew
};
