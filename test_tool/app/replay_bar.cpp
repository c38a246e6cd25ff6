/*
 * Builds the replay toolbar and keeps it in step in both directions. Each control's signal calls
 * the matching Actions callback, and showState pushes the application's replay state back into the
 * controls. m_showing is raised around showState because the speed box, the loop box and the
 * slider also emit their change signals when set from code; those changes must not echo back as
 * operator requests. The slider counts milliseconds, while the callbacks and the state use
 * microseconds. The window shortcuts click the same buttons and are enabled only while the bar is
 * visible.
 */
#include "test_tool/app/replay_bar.h"

#include <QCheckBox>
#include <QComboBox>
#include <QKeySequence>
#include <QProxyStyle>
#include <QShortcut>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>

#include <array>
#include <utility>

namespace {

// A click on a slider's groove moves the handle there at once.
class GrooveClickJumps : public QProxyStyle {
public:
    // The proxy builds a new style of the same name as its base, so the slider's current style
    // object is left untouched.
    explicit GrooveClickJumps(QStyle* base) : QProxyStyle(base->name()) {}
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        if (hint == QStyle::SH_Slider_AbsoluteSetButtons)
            return Qt::LeftButton;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

struct Speed {
    const char* text;
    double value;
};

// "max" is stored as 0, the value Actions::setSpeed takes for it. Index 2, 1×, is the item the
// constructor selects.
constexpr std::array<Speed, 7> kSpeeds{{
    {"0.25×", 0.25}, {"0.5×", 0.5}, {"1×", 1}, {"2×", 2}, {"4×", 4}, {"8×", 8}, {"max", 0},
}};

// Milliseconds keep long logs inside an int range. For example, 60 s of log time is a slider
// maximum of 60 000, and a microsecond position is divided by 1000 for the slider.
constexpr int kSliderUnitUs = 1000; // the slider counts milliseconds of log time

} // namespace

CReplayBar::CReplayBar(QWidget* parent, Actions actions) : QToolBar("Replay", parent), m_actions(std::move(actions))
{
    setObjectName("replayBar");
    setMovable(false);
    setFloatable(false);

    // The button starts as "Pause"; showState then sets Play or Pause from the state.
    m_play = new QPushButton("Pause", this);
    addWidget(m_play);
    connect(m_play, &QPushButton::clicked, this, [this] {
        // Every callback is checked before it is called, so a bar built with an empty Actions does
        // nothing.
        if (m_actions.playPause)
            m_actions.playPause();
    });

    m_stepBack = new QPushButton("Step Back", this);
    m_stepBack->setToolTip("The cycle before (Left)");
    addWidget(m_stepBack);
    connect(m_stepBack, &QPushButton::clicked, this, [this] {
        if (m_actions.stepBack)
            m_actions.stepBack();
    });

    m_step = new QPushButton("Step Cycle", this);
    m_step->setToolTip("The next cycle (Right)");
    addWidget(m_step);
    connect(m_step, &QPushButton::clicked, this, [this] {
        if (m_actions.stepCycle)
            m_actions.stepCycle();
    });
    m_play->setToolTip("Play or pause (Space)");

    m_speed = new QComboBox(this);
    for (const Speed& speed : kSpeeds)
        m_speed->addItem(QString::fromUtf8(speed.text), speed.value);
    // The default is selected before the connect below, so construction sends no setSpeed.
    m_speed->setCurrentIndex(2);
    addWidget(m_speed);
    connect(m_speed, &QComboBox::currentIndexChanged, this, [this](int index) {
        // Index -1 comes when the box is emptied. Neither it nor a change made by showState is
        // sent.
        if (!m_showing && index >= 0 && m_actions.setSpeed)
            m_actions.setSpeed(m_speed->itemData(index).toDouble());
    });

    m_loop = new QCheckBox("Loop", this);
    addWidget(m_loop);
    connect(m_loop, &QCheckBox::toggled, this, [this](bool on) {
        if (!m_showing && m_actions.setLoop)
            m_actions.setLoop(on);
    });

    m_slider = new QSlider(Qt::Horizontal, this);
    m_slider->setMinimumWidth(120);
    // A click on the groove jumps to where it is, not a page towards it.
    m_slider->setStyle(new GrooveClickJumps(m_slider->style()));
    // setStyle does not take ownership, so the proxy is parented to the slider and is deleted with
    // it.
    m_slider->style()->setParent(m_slider);
    // The bar's keys step by cycles; the slider's own keys would step by milliseconds.
    m_slider->setFocusPolicy(Qt::NoFocus);
    addWidget(m_slider);
    // A drag seeks once, where it is let go, and shows where it is meanwhile; a click seeks at once.
    connect(m_slider, &QSlider::sliderReleased, this, [this] { seekToSlider(); });
    connect(m_slider, &QSlider::sliderMoved, this, [this](int value) { showDragged(value); });
    // valueChanged also fires during a drag and when showState sets the value. Both cases are
    // filtered out here, so a groove click seeks at once while a drag waits for sliderReleased.
    connect(m_slider, &QSlider::valueChanged, this, [this] {
        if (!m_showing && !m_slider->isSliderDown())
            seekToSlider();
    });

    // Shows 0.000 s / 0.000 s and cycle 0 until the first showState.
    m_label = new QLabel(positionText(0, 0, 0), this);
    addWidget(m_label);
}

void CReplayBar::seekToSlider()
{
    // For example, a slider value of 12345 seeks to 12 345 000 µs.
    seekTo(static_cast<std::int64_t>(m_slider->value()) * kSliderUnitUs);
}

void CReplayBar::seekTo(std::int64_t logTime)
{
    if (m_actions.seek)
        m_actions.seek(logTime);
}

void CReplayBar::showDragged(int value)
{
    // Only the label follows the drag; no seek happens. Without a cycleAt callback the cycle reads
    // 0, and the duration is the one the last showState stored.
    const std::int64_t logTime = static_cast<std::int64_t>(value) * kSliderUnitUs;
    const int cycle = m_actions.cycleAt ? m_actions.cycleAt(logTime) : 0;
    m_label->setText(positionText(logTime, m_duration, cycle));
}

void CReplayBar::addShortcutsTo(QWidget& window)
{
    // The shortcuts belong to the window, so they fire wherever the focus is inside it. Each
    // starts enabled only if the bar is already visible; after that, the show and hide events
    // switch them.
    const auto add = [&](QKeySequence key, std::function<void()> action) {
        auto* shortcut = new QShortcut(key, &window);
        shortcut->setContext(Qt::WindowShortcut);
        shortcut->setEnabled(isVisible());
        connect(shortcut, &QShortcut::activated, this, [action = std::move(action)] { action(); });
        m_shortcuts.push_back(shortcut);
    };
    add(QKeySequence(Qt::Key_Space), [this] { m_play->click(); });
    add(QKeySequence(Qt::Key_Right), [this] { m_step->click(); });
    add(QKeySequence(Qt::Key_Left), [this] { m_stepBack->click(); });
    // Home and End seek directly rather than clicking a control; End seeks to the duration from
    // the last showState.
    add(QKeySequence(Qt::Key_Home), [this] { seekTo(0); });
    add(QKeySequence(Qt::Key_End), [this] { seekTo(m_duration); });
}

void CReplayBar::showEvent(QShowEvent* event)
{
    QToolBar::showEvent(event);
    for (QShortcut* shortcut : m_shortcuts)
        shortcut->setEnabled(true);
}

void CReplayBar::hideEvent(QHideEvent* event)
{
    QToolBar::hideEvent(event);
    for (QShortcut* shortcut : m_shortcuts)
        shortcut->setEnabled(false);
}

QString CReplayBar::positionText(std::int64_t position, std::int64_t duration, int cycle)
{
    // Microseconds become seconds with three decimals, so the label moves in millisecond steps.
    return QString("%1 s / %2 s  Cycle %3")
        .arg(static_cast<double>(position) / 1e6, 0, 'f', 3)
        .arg(static_cast<double>(duration) / 1e6, 0, 'f', 3)
        .arg(cycle);
}

void CReplayBar::showState(const ReplayBarState& state)
{
    // Each control below is written only when it differs, which avoids needless repaints and
    // change signals. m_showing also keeps any signal that does fire from becoming a request.
    m_showing = true;
    const QString playText = state.playing ? "Pause" : "Play";
    if (m_play->text() != playText)
        m_play->setText(playText);
    m_step->setEnabled(state.canStep);
    m_stepBack->setEnabled(state.canStep);
    if (m_loop->isChecked() != state.loop)
        m_loop->setChecked(state.loop);
    m_duration = state.duration;
    // A speed missing from the list matches no item, and the box keeps its current entry.
    if (m_speed->itemData(m_speed->currentIndex()).toDouble() != state.speed) {
        for (int i = 0; i < m_speed->count(); ++i) {
            if (m_speed->itemData(i).toDouble() == state.speed)
                m_speed->setCurrentIndex(i);
        }
    }
    // The duration is cut to whole milliseconds: 60 000 999 µs gives a maximum of 60 000.
    const int maximum = static_cast<int>(state.duration / kSliderUnitUs);
    if (m_slider->maximum() != maximum)
        m_slider->setRange(0, maximum);
    // While the operator holds the handle, neither the slider nor the label is moved, so the drag
    // preview from showDragged stays.
    if (!m_slider->isSliderDown())
        m_slider->setValue(static_cast<int>(state.position / kSliderUnitUs));
    const QString text = positionText(state.position, state.duration, state.cycle);
    if (m_label->text() != text && !m_slider->isSliderDown())
        m_label->setText(text);
    m_showing = false;
}
