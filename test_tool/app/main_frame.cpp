#include "test_tool/app/main_frame.h"

#include <QAction>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QShowEvent>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

#include "platform/message_box.h"
#include "resources/about_texts.h"
#include "test_tool/app/array_commands.h"
#include "test_tool/app/command_ids.h"
#include "test_tool/support/log.h"
#include "test_tool/app/main_menu.h"
#include "test_tool/app/view_commands.h"
#include "test_tool/views/child_view.h"
#include "test_tool/views/elided_label.h"

namespace {

constexpr const char* kFrameTitle = "Kelvanore CAN Radar Test Tool";

// The strip from 60 % to 90 % of the primary screen's width, top to bottom.
QRect placementOnPrimaryScreen()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return {0, 0, 640, 480};
    const QRect area = screen->geometry();
    return {area.x() + static_cast<int>(0.6 * area.width()), area.y(),
            static_cast<int>(0.3 * area.width()), area.height()};
}

// The framework's lock-key indicators (59137, 59138, 59139).
constexpr const char* kIndicators[] = {"CAP", "NUM", "SCRL"};
constexpr const char* kTrafficPaneAtStart = "Frames/s: 0  Lost: 0";

} // namespace

CMainFrame::CMainFrame(AcquisitionControl& acquisition, CCmdTarget& nextTarget, const DecoderStats& decoderStats)
    : m_acquisition(acquisition), m_nextTarget(nextTarget), m_decoderStats(decoderStats)
{
    m_launchTimer.setInterval(kLaunchTimerPeriodMs);
    connect(&m_launchTimer, &QTimer::timeout, this, [this] { OnTimer(kLaunchTimerId); });
}

CMainFrame::~CMainFrame() = default;

bool CMainFrame::LoadFrame()
{
    PreCreateWindow();
    return OnCreate() == 0;
}

void CMainFrame::PreCreateWindow()
{
    setWindowTitle(kFrameTitle);
    const QRect place = placementOnPrimaryScreen();
    move(place.topLeft());
    resize(place.size());
}

void CMainFrame::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (std::exchange(m_placed, true))
        return;
    // move() places the outer corner but resize() sizes the client area: once the window manager
    // has put its decorations around the window, shrink the client so that the whole window fills
    // the strip.
    QTimer::singleShot(0, this, [this] {
        const QRect place = placementOnPrimaryScreen();
        const QSize decorations = frameGeometry().size() - geometry().size();
        resize(place.size() - decorations);
        move(place.topLeft());
    });
}

int CMainFrame::OnCreate()
{
    m_wndView = new CChildView(this);
    setCentralWidget(m_wndView);
    // The frame's focus goes to the radar view.
    setFocusProxy(m_wndView);
    m_viewCommands = std::make_unique<ViewCommands>(*this, *m_wndView, m_decoderStats);
    m_arrayCommands = std::make_unique<ArrayCommands>(*this, m_decoderStats);

    m_wndStatusBar = new QStatusBar(this);
    setStatusBar(m_wndStatusBar);
    // The stretching message pane, then the lock-key indicators. Their key state is not visible to a
    // Qt program on every platform, so they show their text greyed, as an indicator of unknown state.
    // The message pane is two lines: the source and its state, and under it the panes that must never
    // be cut off at the window's narrow width (traffic, recording).
    auto* messageArea = new QWidget(m_wndStatusBar);
    auto* lines = new QVBoxLayout(messageArea);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(1);
    m_messagePane = new ElidedLabel("Ready", messageArea);
    lines->addWidget(m_messagePane);
    m_secondLine = new QHBoxLayout;
    m_secondLine->setSpacing(4);
    lines->addLayout(m_secondLine);
    m_wndStatusBar->addWidget(messageArea, 1);
    m_statusPanes.push_back(m_messagePane);
    m_trafficPane = new QLabel(kTrafficPaneAtStart, messageArea);
    m_trafficPane->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    m_trafficPane->setMinimumWidth(1); // shows its text whole where there is room; never widens the frame
    m_secondLine->addWidget(m_trafficPane);
    m_secondLine->addStretch(1);
    m_statusPanes.push_back(m_trafficPane);
    for (const char* indicator : kIndicators) {
        auto* pane = new QLabel(indicator, m_wndStatusBar);
        pane->setEnabled(false);
        pane->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        m_wndStatusBar->addPermanentWidget(pane);
        m_statusPanes.push_back(pane);
    }

    m_menus = buildMainMenu(*menuBar());
    for (QMenu* menu : m_menus) {
        connect(menu, &QMenu::aboutToShow, this, [this, menu] { updateMenuState(*menu); });
        connect(menu, &QMenu::triggered, this, [this](QAction* action) {
            if (const unsigned id = commandIdOf(*action))
                OnCmdMsg(id, nullptr);
            // A shortcut reaches an item whether or not its menu opened since: every item's state
            // follows the command at once.
            updateAllMenuStates();
        });
    }

    setWindowIcon(QIcon(kTestToolIconPath));
    return 0;
}

bool CMainFrame::OnCmdMsg(unsigned id, CCmdUI* ui)
{
    // The radar view answers only its own button, which no menu item carries.
    if (id == CChildView::kPauseButtonId && m_wndView != nullptr) {
        if (ui == nullptr)
            m_wndView->OnCommand(id, 0);
        return true;
    }
    // The View menu's items for the view and the windows beside it.
    if (m_viewCommands && m_viewCommands->OnCmdMsg(id, ui))
        return true;
    if (m_arrayCommands && m_arrayCommands->OnCmdMsg(id, ui))
        return true;
    // The frame has no command handlers of its own: the menu's handlers are further down the chain.
    return m_nextTarget.OnCmdMsg(id, ui);
}

void CMainFrame::updateMenuState(QMenu& menu)
{
    for (QAction* action : menu.actions()) {
        const unsigned id = commandIdOf(*action);
        if (id == 0)
            continue;
        CCmdUI ui(id);
        // An item nobody handles is greyed out.
        if (!OnCmdMsg(id, &ui))
            ui.Enable(false);
        action->setEnabled(ui.enabled());
        if (ui.checkSet())
            action->setChecked(ui.checked());
    }
}

void CMainFrame::updateAllMenuStates()
{
    for (QMenu* menu : m_menus)
        updateMenuState(*menu);
}

QAction* CMainFrame::commandAction(unsigned id) const
{
    for (QMenu* menu : m_menus) {
        for (QAction* action : menu->actions()) {
            if (commandIdOf(*action) == id)
                return action;
        }
    }
    return nullptr;
}

void CMainFrame::setTrafficText(const QString& text, const QString& details)
{
    if (m_trafficPane == nullptr)
        return;
    if (m_trafficPane->text() != text)
        m_trafficPane->setText(text);
    if (m_trafficPane->toolTip() != details)
        m_trafficPane->setToolTip(details);
}

void CMainFrame::addStatusPane(QLabel& pane)
{
    // Before the stretch that ends the line.
    m_secondLine->insertWidget(m_secondLine->count() - 1, &pane);
}

void CMainFrame::setSource(const QString& source, const QString& state)
{
    const QString title = source.isEmpty() ? QString(kFrameTitle) : QString(kFrameTitle) + " - " + source;
    if (windowTitle() != title)
        setWindowTitle(title);
    m_stateText = source.isEmpty() ? state : state + ": " + source;
    showMessageText();
}

void CMainFrame::showNotice(const QString& text, int milliseconds)
{
    m_notice = text;
    m_noticeUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    QTimer::singleShot(milliseconds, this, [this] { showMessageText(); });
    showMessageText();
}

void CMainFrame::showMessageText()
{
    const bool notice = !m_notice.isEmpty() && std::chrono::steady_clock::now() < m_noticeUntil;
    const QString text = notice ? m_notice : m_stateText.isEmpty() ? QString("Ready") : m_stateText;
    if (m_messagePane->fullText() != text)
        m_messagePane->setFullText(text);
}

QString CMainFrame::messageText() const
{
    return m_messagePane->fullText();
}

std::vector<QString> CMainFrame::statusPaneTexts() const
{
    std::vector<QString> texts;
    for (const QLabel* pane : m_statusPanes)
        texts.push_back(pane == m_messagePane ? m_messagePane->fullText() : pane->text());
    return texts;
}

void CMainFrame::sendTargetUpdateToDescendants(int sensor)
{
    // The broadcast reaches every window below the frame; of them only the radar view, the frame's
    // one client area, and the array view take the message. Reached directly: no search and no list per notice.
    if (m_wndView != nullptr)
        m_wndView->OnTargetUpdate(static_cast<std::uintptr_t>(sensor), 0);
    if (m_arrayCommands)
        m_arrayCommands->OnTargetUpdate(sensor);
}

void CMainFrame::Launch()
{
    std::string why;
    platform::Process process;
    if (platform::launchConsoleProgram(m_launchProgram, process, &why) != 0) {
        WriteLog("[Error]Can Not Open CAN ID Programming Tool.");
        if (!why.empty())
            WriteLog("[Error] " + why);
        platform::showMessageBox(
            "Error message",
            "Oh! There must be something wrong! Please check the path of  CAN ID Programming Tool.");
        return;
    }
    m_launchedTools.push_back(std::move(process));
    m_launchTimer.start();
}

void CMainFrame::OnTimer(int /*timerId*/)
{
    // Ended tools have been reaped by the check; their handles go.
    const auto ended = std::erase_if(m_launchedTools, [](platform::Process& tool) { return tool.hasEnded(); });
    if (ended == 0 || !m_launchedTools.empty())
        return;
    // Nothing is watched any more: no ticks until the next launch.
    m_launchTimer.stop();

    if (m_acquisition.restartAcquisition() == 0) {
        platform::showMessageBox("Error message", "Restart Softing Can Failed!");
        updateAllMenuStates();
        return;
    }
    m_acquisition.resetSelection();
    // The channel is back: what it enables (the Configuration Tool's item, recording) is offered again.
    updateAllMenuStates();
}

void CMainFrame::closeEvent(QCloseEvent* event)
{
    OnClose(event);
}

void CMainFrame::OnClose(QCloseEvent* event)
{
    m_launchTimer.stop();
    m_acquisition.stopAcquisition();
    m_acquisition.closeTables();
    event->accept();
    // The main window's end is the application's end, whatever other windows are still about.
    QCoreApplication::quit();
}
