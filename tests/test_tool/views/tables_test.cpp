// The detection table and the network summary table: layout, cell texts, which cells an update
// touches, rebuilds from another thread, and closing.
#include <QFontMetrics>
#include <QPointer>
#include <QTableWidget>
#include <QThread>

#include <thread>

#include "test_tool/views/sum_list.h"
#include "test_tool/views/target_list.h"
#include "tests/test_tool/views/store_fixture.h"
#include "tests/test_tool/views/worker_call.h"

namespace {

QStringList headings(const QTableWidget& list)
{
    QStringList texts;
    for (int column = 0; column < list.columnCount(); ++column)
        texts << list.horizontalHeaderItem(column)->text();
    return texts;
}

// A cell never filled has no item; it reads as empty text, so blank and never-set cells compare
// alike.
QString cell(const QTableWidget& list, int row, int column)
{
    const QTableWidgetItem* item = list.item(row, column);
    return item != nullptr ? item->text() : QString();
}

QStringList columnTexts(const QTableWidget& list, int column)
{
    QStringList texts;
    for (int row = 0; row < list.rowCount(); ++row)
        texts << cell(list, row, column);
    return texts;
}

QStringList rowTexts(const QTableWidget& list, int row)
{
    QStringList texts;
    for (int column = 0; column < list.columnCount(); ++column)
        texts << cell(list, row, column);
    return texts;
}

// Every object cell (columns 2 on) of the rows given.
bool objectCellsBlank(const QTableWidget& list, std::initializer_list<int> rows)
{
    // Columns 0 and 1 hold the row label and the unit, which updates keep.
    for (int row : rows)
        for (int column = 2; column < list.columnCount(); ++column)
            if (!cell(list, row, column).isEmpty())
                return false;
    return true;
}

// Formatted, this record reads 10.00, 10, 9.00, 2.00, 10, 60, 1, 2, 0 down the detection table's
// rows, in the column of slot 5, which is column 7.
TargetRecord exampleRecord()
{
    TargetRecord t;
    t.objectIndex = 5;
    t.radius = 10.0;
    t.angle = 10;
    t.x = 9.0;
    t.y = 2.0;
    t.relativeSpeed = 10.0;
    t.signalLevel = 60;
    t.appearanceStatus = 1;
    t.triggerEvent = 2;
    return t;
}

// callFromWorker, and the thread that inserted the first column of `list` during the call.
template <class Call>
QThread* rebuildFromWorker(const QTableWidget& list, Call call, bool& result)
{
    QThread* inserter = nullptr;
    // A direct connection runs the slot on the emitting thread, so the first thread to insert a
    // column is recorded; later insertions keep that first answer.
    const auto connection = QObject::connect(list.model(), &QAbstractItemModel::columnsInserted, list.model(),
                                             [&inserter] { inserter = inserter ? inserter : QThread::currentThread(); },
                                             Qt::DirectConnection);
    result = callFromWorker(call);
    // Disconnected before returning, since the slot holds a reference to the local inserter.
    QObject::disconnect(connection);
    return inserter;
}

using DetectionTableTest = StoreTest;
using SummaryTableTest = StoreTest;

TEST_F(DetectionTableTest, ObjectColumnsAreHeadedWithTheSelectedSensorsIdentifiers)
{
    struct Case {
        std::int32_t currentId;
        QStringList objectHeadings;
    };
    // Object columns are headed currentId plus the slot, 0 to 7, in hexadecimal without padding,
    // so 0x0 gives 0x0 to 0x7.
    const Case cases[] = {
        {0x310, {"0x310", "0x311", "0x312", "0x313", "0x314", "0x315", "0x316", "0x317"}},
        {0x390, {"0x390", "0x391", "0x392", "0x393", "0x394", "0x395", "0x396", "0x397"}},
        {0x0, {"0x0", "0x1", "0x2", "0x3", "0x4", "0x5", "0x6", "0x7"}},
    };
    for (const Case& c : cases) {
        // Set before construction: the headings are taken when the table is built.
        SensorTable::instance().currentId = c.currentId;
        const CTargetList table;
        EXPECT_EQ(headings(table.list()), QStringList({"Sensor Parameter", "Unit"}) + c.objectHeadings);
    }
}

TEST_F(DetectionTableTest, RepeatedInitKeepsExactlyTheLayoutWithMeasuredWidths)
{
    SensorTable::instance().currentId = 0x310;
    CTargetList table;
    // Changed after construction, so the headings checked below come from the repeated
    // OnInitDialog and not the constructor; the second call must not add columns or rows.
    SensorTable::instance().currentId = 0x320;
    table.OnInitDialog();
    table.OnInitDialog();

    const QTableWidget& list = table.list();
    ASSERT_EQ(list.columnCount(), 10);
    ASSERT_EQ(list.rowCount(), 9);
    EXPECT_EQ(headings(list).mid(2, 1), QStringList{"0x320"});
    EXPECT_EQ(columnTexts(list, 0),
              QStringList({"Object Radius", "Object Angle", "X Coordinate", "Y Coordinate", "Object Relative Speed",
                           "Object Signal Level", "Object Appearance Status", "Trigger Event", "Detection Flag"}));
    EXPECT_EQ(columnTexts(list, 1), QStringList({"m", "Deg", "m", "m", "KPH", "dB", "n/a", "n/a", "n/a"}));

    const QFontMetrics metrics(list.font());
    // Widths are measured in the table font: 1.1 times the longest label, twice "Unit", and 1.5
    // times "0xFFF" for each of the eight object columns; the dialog is 1.05 times their sum and
    // the list 10 px wider than that sum.
    EXPECT_EQ(list.columnWidth(0), int(1.1 * metrics.horizontalAdvance("Object Appearance Status")));
    EXPECT_EQ(list.columnWidth(1), 2 * metrics.horizontalAdvance("Unit"));
    const int objectWidth = int(1.5 * metrics.horizontalAdvance("0xFFF"));
    int total = list.columnWidth(0) + list.columnWidth(1);
    for (int column = 2; column < 10; ++column) {
        EXPECT_EQ(list.columnWidth(column), objectWidth);
        total += objectWidth;
    }
    EXPECT_EQ(table.width(), int(1.05 * total));
    EXPECT_EQ(list.width(), total + 10);
}

TEST_F(DetectionTableTest, UpdateFillsEachRecordsSlotWithItsFormattedFields)
{
    CTargetList table;
    TargetRecord unscaled = exampleRecord();
    unscaled.objectIndex = 0;
    unscaled.angle = 138;
    unscaled.triggerEvent = 3;
    unscaled.detectionFlag = 1;
    TargetRecord first = exampleRecord();
    first.objectIndex = 2;
    first.x = 1.0;
    TargetRecord later = first;
    later.x = 31.75;
    later.y = -1.25;
    // Slot 5 fills column 7 and slot 0 column 2; slot 2 is given twice and shows its later record,
    // and slot 1 gets nothing.
    const SensorFrame frame{{exampleRecord(), unscaled, first, later}};

    table.OnTargetUpdate(0x310, &frame);
    const QTableWidget& list = table.list();
    EXPECT_EQ(columnTexts(list, 7), QStringList({"10.00", "10", "9.00", "2.00", "10", "60", "1", "2", "0"}));
    // The angle prints as a whole number (138), and the trigger event and detection flag as given.
    EXPECT_EQ(columnTexts(list, 2), QStringList({"10.00", "138", "9.00", "2.00", "10", "60", "1", "3", "1"}));
    EXPECT_EQ(columnTexts(list, 4).mid(2, 2), QStringList({"31.75", "-1.25"})) << "the later record of slot 2";
    EXPECT_TRUE(cell(list, 0, 3).isEmpty());
}

// Halves are rounded as the C library rounds them (to even, the sign kept), not away from zero.
TEST_F(DetectionTableTest, NumbersAreFormattedAsCFormatsThem)
{
    struct Case {
        double value;
        const char* wholeNumber; // "%.0f", the relative speed's row
        const char* hundredths;  // "%.2f", the radius's row
    };
    // 0.125 is exact in binary, so it is a true half of a hundredth and rounds to the even 0.12;
    // 26.5 goes down to 26, 27.5 up to 28, and -0.5 to -0.
    const Case cases[] = {{26.5, "26", "26.50"}, {27.5, "28", "27.50"}, {-0.5, "-0", "-0.50"}, {0.125, "0", "0.12"}};
    CTargetList table;
    for (const Case& c : cases) {
        TargetRecord t;
        t.relativeSpeed = c.value;
        t.radius = c.value;
        const SensorFrame frame{{t}};
        table.OnTargetUpdate(0x310, &frame);
        // Row 4 is the relative speed, printed whole; row 0 is the radius, printed to hundredths.
        EXPECT_EQ(cell(table.list(), 4, 2), c.wholeNumber) << c.value;
        EXPECT_EQ(cell(table.list(), 0, 2), c.hundredths) << c.value;
    }
    CSumList summary;
    // The summary table rounds its X and Y the same way; sensor 1's X and Y are rows 0 and 1.
    const SensorFrame frame{{objectAt(0, 0.125, -0.125)}};
    summary.OnTargetUpdate(0x310, &frame);
    EXPECT_EQ(cell(summary.list(), 0, 2), "0.12");
    EXPECT_EQ(cell(summary.list(), 1, 2), "-0.12");
}

TEST_F(DetectionTableTest, EveryUpdateStartsFromBlankObjectCells)
{
    CTargetList table;
    const QTableWidget& list = table.list();
    SensorFrame full;
    for (std::uint8_t slot = 0; slot < 8; ++slot)
        full.targets.push_back(objectAt(slot, slot, 1.0));
    table.OnTargetUpdate(0x310, &full);

    // A frame with slot 0 alone must clear the other seven columns that the full frame filled.
    const SensorFrame single{{objectAt(0, 4.0, 1.0)}};
    table.OnTargetUpdate(0x310, &single);
    EXPECT_EQ(cell(list, 2, 2), "4.00");
    for (int column = 3; column < 10; ++column)
        EXPECT_TRUE(columnTexts(list, column).join("").isEmpty()) << "column " << column;

    // An empty frame blanks every object cell while the label and unit columns stay.
    const SensorFrame empty;
    table.OnTargetUpdate(0x310, &empty);
    EXPECT_TRUE(objectCellsBlank(list, {0, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(columnTexts(list, 1).size(), 9);
    EXPECT_EQ(cell(list, 8, 0), "Detection Flag");
    EXPECT_EQ(cell(list, 8, 1), "n/a");
}

TEST_F(SummaryTableTest, LayoutFollowsBaseId)
{
    struct Case {
        std::int32_t baseId;
        QString firstRow, lastRow, firstHeading, lastHeading;
    };
    // Rows name baseId plus 0x10 times the sensor, with _X and _Y, two for each sensor 1 to 9 (18
    // rows); headings put the block's digit before X and the slot after it.
    const Case cases[] = {{0x300, "0x310_X", "0x390_Y", "0x3X0", "0x3X7"}, {0x0, "0x10_X", "0x90_Y", "0x0X0", "0x0X7"}};
    for (const Case& c : cases) {
        SensorTable::instance().baseId = c.baseId;
        CSumList table;
        table.OnInitDialog();
        const QTableWidget& list = table.list();
        ASSERT_EQ(list.rowCount(), 18);
        ASSERT_EQ(list.columnCount(), 10);
        const QStringList heads = headings(list);
        EXPECT_EQ(heads.mid(0, 2), QStringList({"CAN ID X, Y", "Unit"}));
        EXPECT_EQ(heads[2], c.firstHeading);
        EXPECT_EQ(heads[9], c.lastHeading);
        EXPECT_EQ(cell(list, 0, 0), c.firstRow);
        EXPECT_EQ(cell(list, 17, 0), c.lastRow);
        EXPECT_EQ(columnTexts(list, 1), QStringList(18, "m"));

        const QFontMetrics metrics(list.font());
        // Column 0 is 1.2 times its heading and column 2 is 1.5 times its heading; the dialog is
        // 1.1 times the sum of all ten columns and the list 10 px wider than that sum.
        EXPECT_EQ(list.columnWidth(0), int(1.2 * metrics.horizontalAdvance("CAN ID X, Y")));
        EXPECT_EQ(list.columnWidth(2), int(1.5 * metrics.horizontalAdvance(c.firstHeading)));
        int total = 0;
        for (int column = 0; column < 10; ++column)
            total += list.columnWidth(column);
        EXPECT_EQ(table.width(), int(1.1 * total));
        EXPECT_EQ(list.width(), total + 10);
    }
    SensorTable::instance().baseId = 0x300;
    // Constructed without OnInitDialog: the constructor already lays out the rows, with sensor 3
    // in rows 4 and 5.
    CSumList table;
    EXPECT_EQ(cell(table.list(), 4, 0), "0x330_X");
    EXPECT_EQ(cell(table.list(), 5, 0), "0x330_Y");
}

TEST_F(SummaryTableTest, UpdateFillsOnlyTheAddressedSensorsRows)
{
    SensorTable::instance().baseId = 0x300;
    CSumList table;
    const QTableWidget& list = table.list();
    const SensorFrame other{{objectAt(1, 3.0, 0.5)}};
    // Sensor 2's slot 1 goes to rows 2 and 3, column 3; that row must not change when sensor 3 is
    // updated.
    table.OnTargetUpdate(0x320, &other);
    const QStringList sensor2Before = rowTexts(list, 2);

    const SensorFrame frame{{objectAt(0, 9.0, 2.0), objectAt(3, 12.5, -1.25)}};
    // Sensor digit 3 selects rows 4 and 5; slot 0 goes to column 2 and slot 3 to column 5.
    table.OnTargetUpdate(0x330, &frame);
    EXPECT_EQ(rowTexts(list, 4), QStringList({"0x330_X", "m", "9.00", "", "", "12.50", "", "", "", ""}));
    EXPECT_EQ(rowTexts(list, 5), QStringList({"0x330_Y", "m", "2.00", "", "", "-1.25", "", "", "", ""}));
    EXPECT_EQ(rowTexts(list, 2), sensor2Before);
    EXPECT_EQ(cell(list, 2, 3), "3.00");

    // Sensor 9, the last, maps to rows 16 and 17.
    table.OnTargetUpdate(0x390, &frame);
    EXPECT_EQ(cell(list, 16, 2), "9.00");
    EXPECT_EQ(cell(list, 17, 5), "-1.25");

    const SensorFrame empty;
    // An empty frame blanks only sensor 2's rows; sensor 3's values stay.
    table.OnTargetUpdate(0x320, &empty);
    EXPECT_TRUE(objectCellsBlank(list, {2, 3}));
    EXPECT_EQ(cell(list, 4, 2), "9.00");

    // A sensor digit without rows addresses nothing.
    table.OnTargetUpdate(0x300, &frame);
    // Digits 0 and A lie outside 1 to 9: neither adds a row nor writes a cell.
    table.OnTargetUpdate(0x3A0, &frame);
    EXPECT_EQ(list.rowCount(), 18);
    EXPECT_TRUE(objectCellsBlank(list, {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
}

TEST_F(SummaryTableTest, UpdateBeforeAnyFrameStillLandsInSensorRows)
{
    CSumList table; // baseId 0: rows 0x10_X ...
    const SensorFrame frame{{objectAt(0, 9.0, 2.0), objectAt(0, 7.0, -2.0)}};
    // The sensor digit alone picks the rows, so 0x310 lands in sensor 1's rows although they are
    // labelled for block 0x000; the second slot 0 record overwrites the first.
    table.OnTargetUpdate(0x310, &frame);
    EXPECT_EQ(cell(table.list(), 0, 2), "7.00") << "the later record of slot 0";
    EXPECT_EQ(cell(table.list(), 1, 2), "-2.00");
    // Initialising again blanks the values written before it.
    table.OnInitDialog();
    EXPECT_TRUE(objectCellsBlank(table.list(), {0, 1}));
}

TEST_F(SummaryTableTest, HeadingsNameTheBlockHeardOnceItIsKnownOrMoves)
{
    CSumList table; // opened before traffic: baseId 0
    const QTableWidget& list = table.list();
    EXPECT_EQ(cell(list, 0, 0), "0x10_X");
    const SensorFrame frame{{objectAt(0, 9.0, 2.0)}};

    // Once 0x310 is marked received, the next update relabels the rows and headings for block
    // 0x300.
    SensorTable::instance().MarkReceived(0x310);
    table.OnTargetUpdate(0x310, &frame);
    EXPECT_EQ(cell(list, 0, 0), "0x310_X");
    EXPECT_EQ(cell(list, 17, 0), "0x390_Y");
    EXPECT_EQ(headings(list)[2], "0x3X0");
    EXPECT_EQ(headings(list)[9], "0x3X7");
    EXPECT_EQ(cell(list, 0, 2), "9.00");

    // The block moves: the labels follow, the values shown stay until their sensor's next cycle.
    SensorTable::instance().MarkReceived(0x720);
    // The update for 0x720 relabels for block 0x700 and fills sensor 2's rows; sensor 1's 9.00 in
    // row 0 is kept.
    table.OnTargetUpdate(0x720, &frame);
    EXPECT_EQ(cell(list, 0, 0), "0x710_X");
    EXPECT_EQ(cell(list, 3, 0), "0x720_Y");
    EXPECT_EQ(headings(list)[2], "0x7X0");
    EXPECT_EQ(cell(list, 0, 2), "9.00");
    EXPECT_EQ(list.rowCount(), 18);
    EXPECT_EQ(list.columnCount(), 10);
}

TEST_F(DetectionTableTest, RebuildFromAnotherThreadRunsOnTheUiThread)
{
    CTargetList table;
    SensorTable::instance().currentId = 0x350;
    const std::atomic<bool> run{true};
    QThread* lookedUpOn = nullptr;
    // The lookup records the thread it runs on and returns the live table.
    const auto registered = [&] {
        lookedUpOn = QThread::currentThread();
        return &table;
    };
    bool sent = false;
    // The worker sends the rebuild while this thread runs its loop; both the inserting thread and
    // the lookup's thread must be this one.
    QThread* inserter = rebuildFromWorker(
        table.list(), [&] { return CTargetList::RebuildObjectColumns(registered, run); }, sent);
    EXPECT_TRUE(sent);
    EXPECT_EQ(inserter, QThread::currentThread());
    EXPECT_EQ(lookedUpOn, QThread::currentThread()) << "the registration is read where the dialog lives";
    EXPECT_EQ(headings(table.list())[2], "0x350");
    EXPECT_EQ(table.list().columnCount(), 10);
}

TEST_F(SummaryTableTest, RebuildFromAnotherThreadRunsOnTheUiThread)
{
    CSumList table;
    // Set after construction, which laid out rows for base 0, so a 0x310_X label shows the rebuild
    // relaid the rows.
    SensorTable::instance().baseId = 0x300;
    const std::atomic<int> run{1};
    bool sent = false;
    QThread* inserter = rebuildFromWorker(
        table.list(), [&] { return CSumList::RebuildTable([&] { return &table; }, run); }, sent);
    EXPECT_TRUE(sent);
    EXPECT_EQ(inserter, QThread::currentThread());
    EXPECT_EQ(cell(table.list(), 0, 0), "0x310_X");
}

TEST_F(SummaryTableTest, RebuildAfterTheDialogWasClosedDoesNothing)
{
    // The application's registration, cleared by the close hook as the application does.
    std::atomic<CSumList*> registration{new CSumList};
    // The QPointer turns null when the dialog is deleted, which is checked before the rebuild.
    QPointer<CSumList> table = registration.load();
    table->setCloseHook([&] { registration = nullptr; });
    table->show();
    table->close();
    runDeferredDeletes();
    ASSERT_TRUE(table.isNull());

    const std::atomic<bool> run{true};
    // The lookup now yields null, and the rebuild still reports the send done.
    EXPECT_TRUE(callFromWorker([&] { return CSumList::RebuildTable([&] { return registration.load(); }, run); }));
}

TEST_F(DetectionTableTest, RebuildGivesUpWhenTheRunFlagIsClearedBeforeTheUiTakesIt)
{
    // Built while currentId is still the reset value 0, so its first object heading stays 0x0
    // unless the rebuild runs.
    CTargetList table;
    SensorTable::instance().currentId = 0x350;
    std::atomic<bool> run{true};
    bool sent = true;
    // The UI thread is busy (not running its loop) while the processing side is stopped.
    std::thread worker([&] { sent = CTargetList::RebuildObjectColumns([&] { return &table; }, run); });
    // Cleared with no event loop running, so the queued rebuild cannot have been taken yet; waking
    // the senders lets the worker see the flag and give up.
    run = false;
    wakeUiSenders();
    worker.join();
    // Any event still queued is processed now; the withdrawn rebuild must not run.
    QCoreApplication::processEvents();
    EXPECT_FALSE(sent);
    EXPECT_EQ(headings(table.list())[2], "0x0") << "the abandoned rebuild never ran";
}

TEST_F(DetectionTableTest, ClosingCallsTheHookAndDeletesTheDialog)
{
    // Closing and Escape (reject) must each call the hook exactly once and leave the dialog to a
    // deferred delete.
    for (bool byEscape : {false, true}) {
        QPointer<CTargetList> table = new CTargetList;
        int hookCalls = 0;
        table->setCloseHook([&] { ++hookCalls; });
        table->show();
        if (byEscape)
            table->reject();
        else
            table->close();
        EXPECT_EQ(hookCalls, 1);
        runDeferredDeletes();
        EXPECT_TRUE(table.isNull());
    }
}

TEST_F(SummaryTableTest, ClosingCallsTheHookAndDeletesTheDialog)
{
    QPointer<CSumList> table = new CSumList;
    bool visibleInHook = false;
    // The hook reads visibility, so it must run before the window hides.
    table->setCloseHook([&] { visibleInHook = table->isVisible(); });
    table->show();
    table->close();
    EXPECT_TRUE(visibleInHook) << "the registration goes before the window";
    runDeferredDeletes();
    EXPECT_TRUE(table.isNull());
}

} // namespace
