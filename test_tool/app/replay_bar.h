#pragma once
// The replay bar under the radar plot, shown while the CAN side is a replay: Play/Pause, "Step Cycle",
// the speed, and a slider over the log's time with the time and the cycle number. It only shows and
// asks; what its controls do is the application's (ReplaySession).

#include <QToolBar>

#include <cstdint>
#include <functional>

class QComboBox;
class QLabel;
class QPushButton;
class QSlider;

struct ReplayBarState {
    bool playing = false;
    double speed = 1;          // 0 = "max"
    std::int64_t position = 0; // µs of log time
    std::int64_t duration = 0;
    int cycle = 0;             // of the selected sensor: the cycle on display
    bool canStep = false;      // a sensor is selected
};

class CReplayBar : public QToolBar {
public:
    struct Actions {
        std::function<void()> playPause;
        std::function<void()> stepCycle;
        std::function<void(double speed)> setSpeed; // 0 = "max"
        std::function<void(std::int64_t logTime)> seek;
    };

    explicit CReplayBar(QWidget* parent, Actions actions);

    void showState(const ReplayBarState& state);

    QPushButton& playButton() const { return *m_play; }
    QPushButton& stepButton() const { return *m_step; }
    QComboBox& speedBox() const { return *m_speed; }
    QSlider& positionSlider() const { return *m_slider; }
    QLabel& positionLabel() const { return *m_label; }

    // "12.345 s / 60.000 s  Cycle 42"
    static QString positionText(std::int64_t position, std::int64_t duration, int cycle);

private:
    void seekToSlider();

    Actions m_actions;
    QPushButton* m_play;
    QPushButton* m_step;
    QComboBox* m_speed;
    QSlider* m_slider;
    QLabel* m_label;
    bool m_showing = false; // the controls are being set to the state, not moved by the operator
};
