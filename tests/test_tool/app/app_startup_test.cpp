// Start-up of the Test Tool and its main frame: the start-up's log lines and failure exits, the
// frame's placement, title, status bar and menu, command routing and menu state, the tables'
// registration, and the About box.

#include "app_fixture.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>

#include "test_tool/app/about_dlg.h"
#include "test_tool/app/command_ids.h"
#include "test_tool/app/corvane_200_app.h"
#include "test_tool/app/main_frame.h"
#include "radar/target_store.h"
#include "test_tool/views/child_view.h"
#include "test_tool/views/target_list.h"

namespace {

// Fixture for starting the whole application; its helper gives the application a channel on which
// no frames ever arrive.
class StartUp : public AppTest {
protected:
    // A channel on a bus nobody sends on: the application runs, nothing is heard.
    // Channels are locked by name across processes, so the name is this test process's own too.
    void useQuietChannel()
    {
        // The placement test rebuilds this name with the same "quiet" argument to check the title
        // and the first status pane, so both calls must keep matching.
        const std::string bus = privateBusName("quiet");
        // Both name fields of the virtual line get the same private name, so whichever one the
        // frame shows, it equals privateBusName("quiet").
        useChannelConfig("virtual " + bus + " " + bus + " 0 0 1\n");
    }
};

// With only a comment line in the configuration there is no channel. InitInstance returns false
// after the frame has loaded, and the app keeps no main frame.
TEST_F(StartUp, WithoutAnyChannelEndsRightAfterLoadingTheFrame)
{
    useChannelConfig("# no channel at all\n");
    {
        Ccorvane_200App app;
        EXPECT_FALSE(app.InitInstance());
        EXPECT_EQ(app.mainFrame(), nullptr);
    }
    EXPECT_EQ(logMessages(), (std::vector<std::string>{"Start to load frame.", "[Success] Load frame successfully."}));
    // The missing channel shows no message box: the false return is the only sign of it.
    EXPECT_TRUE(boxes().empty());
}

TEST_F(StartUp, ChannelThatCannotBeInitialisedIsReportedAndStartUpCompletes)
{
    // The script makes INIL2_initialize_channel fail, so start-up meets a channel that exists but
    // cannot be initialised.
    writeFile("broken.script", "fail INIL2_initialize_channel 3\n");
    // The scripted line names the script written just above, which must exist before InitInstance
    // reads the configuration.
    useChannelConfig("scripted broken-1 broken.script 42 7 1\n");

    Ccorvane_200App app;
    ASSERT_TRUE(app.InitInstance());
    // Waiting for the processing thread's start line means the boxes and log lines read below are
    // complete.
    ASSERT_TRUE(waitForProcessingThreadStartLine());

    const auto shown = boxes();
    ASSERT_EQ(shown.size(), 1u);
    // Exactly one box names the failed call: the failure is reported, but start-up still goes on.
    EXPECT_EQ(shown[0].text, "INIL2_initialize_channel failed");
    const auto messages = logMessages();
    // appearsInOrder checks order, not adjacency, so other lines may sit between these.
    EXPECT_TRUE(appearsInOrder(messages, {"Start to load frame.", "[Success] Load frame successfully.",
                                         "[Success] Create m_pCan object.", "[Success] Create m_pData object.",
                                         "[Success] Create TargetList Successfully.",
                                         "[Success] Create Sumtable Successfully.",
                                         "[Success] Initial App Successfully."}));
    // Despite the failed channel, both tables exist, the processing object is registered, and the
    // frame published to others is the app's own.
    EXPECT_NE(app.detectionTable(), nullptr);
    EXPECT_NE(app.summaryTable(), nullptr);
    EXPECT_TRUE(app.isProcessingObjectRegistered());
    EXPECT_EQ(app.publishedMainFrame(), app.mainFrame());
}

TEST_F(StartUp, RunLoopWritesItsFirstAndLastLinesAndCloseStopsTheReaderFirst)
{
    useQuietChannel();
    Ccorvane_200App app;
    ASSERT_TRUE(app.InitInstance());
    // The close is queued at zero delay so it runs inside Run's event loop. The test main turns
    // off quit-on-last-window, so this close is what makes Run return 0.
    QTimer::singleShot(0, app.mainFrame(), [&app] { app.mainFrame()->close(); });
    EXPECT_EQ(app.Run(), 0);

    const auto messages = logMessages();
    // The reader (SoftingCan) is signalled before the processing thread (ProcessCanData), and the
    // pipe closes after both.
    EXPECT_TRUE(appearsInOrder(messages, {"[Success] Initial App Successfully.", "Started to Run ...",
                                         "Send thread SoftingCan terminate signal.",
                                         "Send thread ProcessCanData terminate signal.", "ClosePipe.",
                                         "Closing Application."}));
    EXPECT_EQ(messages.back(), "Closing Application.");
    // After Run the app has let go of both CAN objects.
    EXPECT_EQ(app.can(), nullptr);
    EXPECT_EQ(app.data(), nullptr);
    // The frame's close takes the tables with it.
    EXPECT_EQ(app.detectionTable(), nullptr);
    EXPECT_EQ(app.summaryTable(), nullptr);
}

TEST_F(StartUp, FrameFillsTheStripFrom60To90PercentOfThePrimaryScreen)
{
    useQuietChannel();
    Ccorvane_200App app;
    ASSERT_TRUE(app.InitInstance());
    CMainFrame& frame = *app.mainFrame();
    QCoreApplication::processEvents(); // the placement is settled once the shown frame's events ran

    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // frameGeometry includes the window decorations, so the strip is measured on the outer frame,
    // not the client area.
    const QRect window = frame.frameGeometry();
    // The cast truncates. On a 1366-pixel-wide screen, 0.6 * 1366 = 819.6 gives x 819, and 0.3 *
    // 1366 = 409.8 gives width 409.
    EXPECT_EQ(window.x(), static_cast<int>(0.6 * screen.width()));
    EXPECT_EQ(window.y(), 0);
    EXPECT_EQ(window.width(), static_cast<int>(0.3 * screen.width()));
    EXPECT_EQ(window.height(), screen.height());

    const QString channel = QString::fromStdString(privateBusName("quiet"));
    // The title is a fixed prefix followed by the private bus name.
    EXPECT_EQ(frame.windowTitle(), "Kelvanore CAN Radar Test Tool - " + channel) << "the title names the source";
    EXPECT_FALSE(frame.windowIcon().isNull());
    // The view is both the central widget and the focus proxy, so focus given to the frame lands
    // in the view.
    EXPECT_EQ(frame.centralWidget(), static_cast<QWidget*>(frame.view()));
    EXPECT_EQ(frame.focusProxy(), static_cast<QWidget*>(frame.view()));
    // Panes in order: the source, the traffic figures at zero before any sample, then the three
    // key-state indicators.
    EXPECT_EQ(frame.statusPaneTexts(),
              (std::vector<QString>{"Live: " + channel, "Frames/s: 0  Lost: 0", "CAP", "NUM", "SCRL"}));
}

TEST_F(StartUp, MenuCarriesItsTextsAndIdentifiersInOrder)
{
    useQuietChannel();
    Ccorvane_200App app;
    ASSERT_TRUE(app.InitInstance());

    // The text and the command identifier an action carries in its data. Identifier 0 marks a
    // separator, whose text is not checked.
    struct Item {
        QString text;
        unsigned id;
    };
    // Menus are listed in bar order and actions in menu order, so adding, removing or moving an
    // item means changing this table.
    const std::vector<std::pair<QString, std::vector<Item>>> expected{
        {"&File",
         {{"Open Recording…", 32800}, {"Live", 32801}, {"", 0}, {"Start Recording", 32802}, {"Stop Recording", 32803},
          {"Show Recordings Folder", 32804}, {"", 0}, {"Open Array…", 32805}, {"", 0}, {"E&xit", 57665}}},
        {"&View",
         {{"Kelvanore Detection Table", 32773}, {"Kelvanore Network Summary Table", 32785}, {"", 0},
          {"Sensor Health", 32790}, {"Object History", 32791}, {"Array", 32795}, {"", 0}, {"Trails", 32792},
          {"Zoom to Fit", 32793},
          {"Default Scale", 32794}}},
        {"Select Sensor",
         {{"Sensor 0x310", 32774}, {"Sensor 0x320", 32775}, {"Sensor 0x330", 32776}, {"Sensor 0x340", 32777},
          {"Sensor 0x350", 32778}, {"Sensor 0x360", 32779}, {"Sensor 0x370", 32780}, {"Sensor 0x380", 31781},
          {"Sensor 0x390", 32782}, {"", 0}, {"Refresh ", 2780}}},
        {"Tools", {{"Configuration Tool", 311}, {"", 0}, {"Change Sensor ID…", 32810}, {"Commission Array…", 32811}}},
        {"About", {{"About Radar Test Tool", 57664}}},
    };

    const auto& menus = app.mainFrame()->menus();
    ASSERT_EQ(menus.size(), expected.size());
    for (std::size_t m = 0; m < menus.size(); ++m) {
        EXPECT_EQ(menus[m]->title(), expected[m].first);
        const auto actions = menus[m]->actions();
        // The size is asserted before indexing, so a missing action stops this menu instead of
        // reading past the list; the message names the menu.
        ASSERT_EQ(static_cast<std::size_t>(actions.size()), expected[m].second.size()) << menus[m]->title().toStdString();
        for (std::size_t i = 0; i < expected[m].second.size(); ++i) {
            const Item& item = expected[m].second[i];
            // A separator is matched by its position only.
            if (item.id == 0) {
                EXPECT_TRUE(actions[i]->isSeparator());
                continue;
            }
            EXPECT_EQ(actions[i]->text(), item.text);
            // The identifier is read back from the action's data as unsigned, the same value
            // commandAction looks actions up by.
            EXPECT_EQ(actions[i]->data().toUInt(), item.id) << item.text.toStdString();
        }
    }
}

// SensorTable is a process-wide singleton. The Refresh at the end puts it back to no sensor heard
// and none selected.
TEST_F(StartUp, SensorItemsFollowPresenceAndSelectionWhenTheMenuOpens)
{
    useQuietChannel();
    Ccorvane_200App app;
    ASSERT_TRUE(app.InitInstance());
    CMainFrame& frame = *app.mainFrame();

    // Nothing heard: no check mark, all nine greyed out; the other items stay usable.
    for (unsigned id : kSensorCommandIds) {
        // The items' state is set when the menu opens, so each check fetches the item through
        // openedMenuItem rather than reading the action as it stands.
        QAction& item = openedMenuItem(frame, id);
        EXPECT_FALSE(item.isEnabled()) << id;
        EXPECT_FALSE(item.isChecked()) << id;
    }
    // Commands not tied to a sensor stay enabled even when nothing has been heard.
    for (unsigned id : {ID_SENSOR_REFRESH, ID_VIEW_TARGETLIST, ID_VIEW_SUMTABLE, ID_TOOLS_CONFIGURATION,
                        ID_APP_ABOUT, ID_APP_EXIT})
        EXPECT_TRUE(openedMenuItem(frame, id).isEnabled()) << id;

    // The reader has heard sensor 3's cycle start.
    SensorTable::instance().MarkReceived(0x330);
    // Hearing 0x330 enables only the third item (index 2). Index 1, sensor 0x320, stays grey.
    EXPECT_TRUE(openedMenuItem(frame, kSensorCommandIds[2]).isEnabled());
    EXPECT_FALSE(openedMenuItem(frame, kSensorCommandIds[1]).isEnabled());

    // The items are matched by identifier: "Sensor 0x380" is 31781. Only an item heard can be chosen.
    frame.commandAction(31781)->trigger();
    EXPECT_EQ(g_selectedSensor.load(), 0);
    SensorTable::instance().MarkReceived(0x380);
    openedMenuItem(frame, 31781).trigger();
    // Sensor 0x380 is the eighth item, so the one-based selection becomes 8 and the table's
    // current id becomes 0x380.
    EXPECT_EQ(g_selectedSensor.load(), 8);
    EXPECT_EQ(SensorTable::instance().currentId.load(), 0x380);
    // The loop is one-based to match g_selectedSensor: only item 8 carries the check mark.
    for (int sensor = 1; sensor <= kSensorCount; ++sensor)
        EXPECT_EQ(openedMenuItem(frame, kSensorCommandIds[sensor - 1]).isChecked(), sensor == 8) << sensor;

    // Refresh forgets what was heard and the selection with it.
    frame.commandAction(ID_SENSOR_REFRESH)->trigger();
    EXPECT_EQ(g_selectedSensor.load(), 0);
    // Refresh puts the selection back to 0 and currentId to 0x300.
    EXPECT_EQ(SensorTable::instance().currentId.load(), 0x300);
    for (unsigned id : kSensorCommandIds) {
        QAction& item = openedMenuItem(frame, id);
        EXPECT_FALSE(item.isChecked()) << id;
        EXPECT_FALSE(item.isEnabled()) << id;
    }
}

TEST_F(StartUp, ViewCommandOpensATableOnceAndOnlyRaisesItWhileOpen)
{
    useQuietChannel();
    Ccorvane_200App app;
    ASSERT_TRUE(app.InitInstance());
    CMainFrame& frame = *app.mainFrame();
    CTargetList* table = app.detectionTable();
    ASSERT_NE(table, nullptr);
    // Waiting for the processing thread's start line first keeps start-up lines from growing the
    // count taken next.
    ASSERT_TRUE(waitForProcessingThreadStartLine());
    const auto linesBefore = logMessages().size();

    // While the table is open, View neither replaces it nor logs anything, so no second table is
    // created.
    frame.commandAction(ID_VIEW_TARGETLIST)->trigger();
    EXPECT_EQ(app.detectionTable(), table);
    EXPECT_EQ(logMessages().size(), linesBefore) << testing::PrintToString(logMessages());

    // Closing the table ends its registration; the View command then makes a fresh one.
    table->close();
    EXPECT_EQ(app.detectionTable(), nullptr);
    frame.commandAction(ID_VIEW_TARGETLIST)->trigger();
    ASSERT_NE(app.detectionTable(), nullptr);
    EXPECT_TRUE(app.detectionTable()->isVisible());
    EXPECT_EQ(logMessages().back(), "[Success] Create TargetList Successfully.");
}

TEST_F(StartUp, AboutShowsTheBoxModally)
{
    useQuietChannel();
    Ccorvane_200App app;
    ASSERT_TRUE(app.InitInstance());

    QString shownTitle;
    QStringList shownLines;
    // The box is modal, so trigger does not return until it closes. This zero-delay timer runs
    // inside the box's own loop, reads its title and label texts, then closes it.
    QTimer::singleShot(0, [&] {
        QWidget* box = QApplication::activeModalWidget();
        // When no modal widget is active, the timer leaves everything alone.
        if (box == nullptr)
            return;
        shownTitle = box->windowTitle();
        for (const QLabel* label : box->findChildren<QLabel*>())
            shownLines << label->text();
        box->close();
    });
    app.mainFrame()->commandAction(ID_APP_ABOUT)->trigger();

    EXPECT_EQ(shownTitle, "About Test Tool");
    EXPECT_TRUE(shownLines.contains("Kelvanore CAN Radar Test Tool"));
    EXPECT_TRUE(shownLines.contains("Version 2.1.0"));
    EXPECT_EQ(shownLines.filter("Part No.").size(), 1);
    EXPECT_EQ(shownLines.filter("Copyright").size(), 1);
}

TEST_F(StartUp, AtTheNarrowWidthTheTrafficAndRecordingPanesAreNeverCutOff)
{
    useQuietChannel();
    Ccorvane_200App app;
    ASSERT_TRUE(app.InitInstance());
    CMainFrame& frame = *app.mainFrame();
    // The recording goes into the test's working directory so its saved path can be compared
    // exactly at the end.
    app.recording().setPathMaker([this] { return workingDirectory() + "/narrow.log"; });
    openedMenuItem(frame, ID_FILE_START_RECORDING).trigger();
    ASSERT_TRUE(app.recording().recording());
    app.recording().poll();
    // The widest texts of a loaded bus, on a 1600-pixel screen's strip.
    frame.setTrafficText("Frames/s: 10657  Lost: 1234567");
    // Pending events run before the resize so the frame's own placement cannot undo the 480-pixel
    // width; the assert confirms the width held.
    QCoreApplication::processEvents(); // the frame's own placement first
    frame.resize(480, frame.height());
    QCoreApplication::processEvents();
    ASSERT_EQ(frame.width(), 480);

    // Only visible, non-empty traffic and recording panes are checked.
    for (QLabel* pane : frame.statusBarWidget()->findChildren<QLabel*>()) {
        if (!pane->isVisible() || pane->text().isEmpty())
            continue;
        const bool mustShow = pane->text().startsWith("Frames/s:") || pane->text().startsWith("Recording:");
        if (!mustShow)
            continue;
        // Each checked pane must be wide enough for its text in its own font, and its right edge,
        // mapped into frame coordinates, must not pass the frame's width.
        EXPECT_GE(pane->contentsRect().width(), pane->fontMetrics().horizontalAdvance(pane->text()))
            << pane->text().toStdString();
        EXPECT_LE(pane->mapTo(&frame, QPoint(pane->width(), 0)).x(), frame.width()) << pane->text().toStdString();
    }
    openedMenuItem(frame, ID_FILE_STOP_RECORDING).trigger();
    // Stopping shows the full saved path in the frame's message.
    EXPECT_EQ(frame.messageText(), QString::fromStdString("Recording saved: " + workingDirectory() + "/narrow.log"));
}

} // namespace
