#include "test_tool/app/replay_bar.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>

#include <array>
#include <utility>

namespace {

struct Speed {
    const char* text;
    double value;
};

constexpr std::array<Speed, 7> kSpeeds{{
    {"0.25×", 0.25}, {"0.5×", 0.5}, {"1×", 1}, {"2×", 2}, {"4×", 4}, {"8×", 8}, {"max", 0},
}};

constexpr int kSliderUnitUs = 1000; // the slider counts milliseconds of log time

} // namespace

CReplayBar::CReplayBar(QWidget* parent, Actions actions) : QToolBar("Replay", parent), m_actions(std::move(actions))
{
    setObjectName("replayBar");
    setMovable(false);
    setFloatable(false);

    m_play = new QPushButton("Pause", this);
    addWidget(m_play);
    connect(m_play, &QPushButton::clicked, this, [this] {
        if (m_actions.playPause)
            m_actions.playPause();
    });

    m_step = new QPushButton("Step Cycle", this);
    addWidget(m_step);
    connect(m_step, &QPushButton::clicked, this, [this] {
        if (m_actions.stepCycle)
            m_actions.stepCycle();
    });

    m_speed = new QComboBox(this);
    for (const Speed& speed : kSpeeds)
        m_speed->addItem(QString::fromUtf8(speed.text), speed.value);
    m_speed->setCurrentIndex(2);
    addWidget(m_speed);
    connect(m_speed, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (!m_showing && index >= 0 && m_actions.setSpeed)
            m_actions.setSpeed(m_speed->itemData(index).toDouble());
    });

    m_slider = new QSlider(Qt::Horizontal, this);
    m_slider->setMinimumWidth(120);
    addWidget(m_slider);
    // A drag seeks once, where it is let go; a click or a key seeks at once.
    connect(m_slider, &QSlider::sliderReleased, this, [this] { seekToSlider(); });
    connect(m_slider, &QSlider::valueChanged, this, [this] {
        if (!m_showing && !m_slider->isSliderDown())
            seekToSlider();
    });

    m_label = new QLabel(positionText(0, 0, 0), this);
    addWidget(m_label);
}

void CReplayBar::seekToSlider()
{
    if (m_actions.seek)
        m_actions.seek(static_cast<std::int64_t>(m_slider->value()) * kSliderUnitUs);
}

QString CReplayBar::positionText(std::int64_t position, std::int64_t duration, int cycle)
{
    return QString("%1 s / %2 s  Cycle %3")
        .arg(static_cast<double>(position) / 1e6, 0, 'f', 3)
        .arg(static_cast<double>(duration) / 1e6, 0, 'f', 3)
        .arg(cycle);
}

void CReplayBar::showState(const ReplayBarState& state)
{
    m_showing = true;
    const QString playText = state.playing ? "Pause" : "Play";
    if (m_play->text() != playText)
        m_play->setText(playText);
    m_step->setEnabled(state.canStep);
    if (m_speed->itemData(m_speed->currentIndex()).toDouble() != state.speed) {
        for (int i = 0; i < m_speed->count(); ++i) {
            if (m_speed->itemData(i).toDouble() == state.speed)
                m_speed->setCurrentIndex(i);
        }
    }
    const int maximum = static_cast<int>(state.duration / kSliderUnitUs);
    if (m_slider->maximum() != maximum)
        m_slider->setRange(0, maximum);
    if (!m_slider->isSliderDown())
        m_slider->setValue(static_cast<int>(state.position / kSliderUnitUs));
    const QString text = positionText(state.position, state.duration, state.cycle);
    if (m_label->text() != text)
        m_label->setText(text);
    m_showing = false;
}
