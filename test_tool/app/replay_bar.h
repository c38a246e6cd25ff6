#pragma once
// The replay bar under the radar plot, shown while the CAN side is a replay: Play/Pause, "Step Back",
// "Step Cycle", the speed, "Loop", and a slider over the log's time with the time and the cycle
// number. A click on the slider's groove jumps there; while the handle is dragged the label shows the
// time and cycle under it, and the seek comes when it is let go. Keys (while the bar shows): Space
// play/pause, Right/Left a cycle on or back, Home/End the log's start and end. It only shows and asks;
// what its controls do is the application's (ReplaySession).

#include <QToolBar>

#include <cstdint>
#include <functional>
#include <vector>

class QCheckBox;
class QComboBox;
class QShortcut;
class QLabel;
class QPushButton;
class QSlider;

struct ReplayBarState {
    bool playing = false;      // false also at the end of the log: Play then starts from the beginning
    bool loop = false;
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
        std::function<void()> stepBack;
        std::function<void()> stepCycle;
        std::function<void(bool on)> setLoop;
        // The cycle of the selected sensor shown once the replay is at logTime (0 when none).
        std::function<int(std::int64_t logTime)> cycleAt;
        std::function<void(double speed)> setSpeed; // 0 = "max"
        std::function<void(std::int64_t logTime)> seek;
    };

    explicit CReplayBar(QWidget* parent, Actions actions);

    void showState(const ReplayBarState& state);

    QPushButton& playButton() const { return *m_play; }
    QPushButton& stepBackButton() const { return *m_stepBack; }
    QPushButton& stepButton() const { return *m_step; }
    QCheckBox& loopBox() const { return *m_loop; }
    QComboBox& speedBox() const { return *m_speed; }
    QSlider& positionSlider() const { return *m_slider; }
    QLabel& positionLabel() const { return *m_label; }

    // "12.345 s / 60.000 s  Cycle 42"
    static QString positionText(std::int64_t position, std::int64_t duration, int cycle);

    // The keys, on `window` (the main window), active while the bar is shown.
    void addShortcutsTo(QWidget& window);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void seekToSlider();
    void seekTo(std::int64_t logTime);
    void showDragged(int value);

    Actions m_actions;
    QPushButton* m_play;
    QPushButton* m_stepBack;
    QPushButton* m_step;
    QCheckBox* m_loop;
    std::vector<QShortcut*> m_shortcuts; // owned by the window they act in
    std::int64_t m_duration = 0;
    QComboBox* m_speed;
    QSlider* m_slider;
    QLabel* m_label;
    bool m_showing = false; // the controls are being set to the state, not moved by the operator
};
