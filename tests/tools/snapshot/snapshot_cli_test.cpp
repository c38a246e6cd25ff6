// Runs the real kelvanore-snapshot on small logs and looks at the pictures it saves.
#include <QImage>

#include <algorithm>
#include <filesystem>
#include <map>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "can_tools.h"
#include "child_process.h"
#include "program_run.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Colour of an object square in the radar view. Each comparison forces alpha to opaque first, so a
// pixel's transparency never decides a match.
constexpr QRgb kGreen = qRgb(0, 255, 0);

// Sensor 1's object at 9 m ahead, 2 m right; sensor 2's at 16 m ahead, 2 m left. Each sensor's cycle
// is closed by its next cycle start, so both reach the displays.
constexpr const char* kTwoSensorLog =
    "(1700000000.000100) can0 310#288A2488943CB400\n"
    "(1700000000.000200) can0 320#40804078803C0000\n"
    "(1700000000.050100) can0 310#288A2488943CB400\n"
    "(1700000000.050200) can0 320#40804078803C0000\n";

// Where the two objects land in an 800 x 600 view.
const QRect kSensor1Square(430, 394, 4, 4);
// Each square is 4 x 4 pixels: sensor 1's covers x 430..433 and y 394..397. For a 1000 x 800 view
// the test shifts both by (100, 100), half of the 200 extra pixels each way.
const QRect kSensor2Square(366, 282, 4, 4);

// True only if every pixel of the square is green, edges included, since QRect's right() and
// bottom() are inclusive. A square of zero size gives true.
bool allGreen(const QImage& image, QRect square)
{
    for (int y = square.top(); y <= square.bottom(); ++y)
        for (int x = square.left(); x <= square.right(); ++x)
            if ((image.pixel(x, y) | 0xFF000000u) != kGreen)
                return false;
    return true;
}

// True as soon as one pixel of the square is green. This shows the other sensor's object is not
// drawn at all, not merely partly covered.
bool anyGreen(const QImage& image, QRect square)
{
    for (int y = square.top(); y <= square.bottom(); ++y)
        for (int x = square.left(); x <= square.right(); ++x)
            if ((image.pixel(x, y) | 0xFF000000u) == kGreen)
                return true;
    return false;
}

// Lines of the table's grid: the most frequent colour among the pixel rows (or columns) that are one
// colour all along the inner half of the picture (a scroll bar's shading has a line of each shade),
// leaving out the cells' white and the dialog's own colour around the list.
int gridLines(const QImage& image, Qt::Orientation orientation)
{
    // The bottom-right pixel stands for the dialog's own colour around the list, so lines of that
    // colour are not counted as grid.
    const QRgb outside = image.pixel(image.width() - 1, image.height() - 1) | 0xFF000000u;
    // Horizontal means scanning pixel rows. lines is how many rows or columns there are, and along
    // is the length of each.
    const bool rows = orientation == Qt::Horizontal;
    const int lines = rows ? image.height() : image.width();
    const int along = rows ? image.width() : image.height();
    std::map<QRgb, int> uniformLines;
    for (int line = 0; line < lines; ++line) {
        auto at = [&](int i) { return (rows ? image.pixel(i, line) : image.pixel(line, i)) | 0xFF000000u; };
        // Only the middle half must be one colour. For an 800-pixel row that is x 200..599, so
        // content near the edges does not stop a line from counting.
        const QRgb first = at(along / 4);
        bool uniform = true;
        for (int i = along / 4; i < 3 * along / 4 && uniform; ++i)
            uniform = at(i) == first;
        // Uniform lines other than white or the outside colour are tallied per colour.
        if (uniform && first != qRgb(255, 255, 255) && first != outside)
            ++uniformLines[first];
    }
    // Returns the count of the single most frequent colour, or 0 when no line qualified.
    int most = 0;
    for (const auto& [colour, count] : uniformLines)
        most = std::max(most, count);
    return most;
}

// Nine sensors, each with a full cycle of eight objects closed by its next cycle start.
std::string nineSensorLog()
{
    std::string log;
    char line[80];
    // Each frame is 100 microseconds after the last, incremented inside the snprintf call. The
    // first line therefore reads .000100 and the last of the 2 x 9 x 8 = 144 lines reads .014400.
    long microseconds = 0;
    for (int cycle = 0; cycle < 2; ++cycle)
        for (int sensor = 1; sensor <= 9; ++sensor)
            for (int slot = 0; slot < 8; ++slot) {
                // The ID is 3, then the sensor digit, then the slot digit; sensor 4 slot 7 gives
                // 347. Only the second-last data byte varies, as slot << 5, so slot 3 gives 60
                // hex.
                std::snprintf(line, sizeof line, "(1700000000.%06ld) can0 3%d%d#288A2488943C%02X00\n", microseconds += 100,
                              sensor, slot, slot << 5);
                log += line;
            }
    return log;
}

// Each test gets a fresh temporary folder. The log is always scene.log there, and pictures go to
// the pictures subfolder, which does not exist until the program creates it.
class SnapshotCliTest : public ::testing::Test {
protected:
    TempDir temp;
    // Declared after temp so that temp is constructed first; the order of these members matters.
    fs::path folder{temp.path()};
    fs::path out{folder / "pictures"};

    // Overwrites scene.log on each call. The ofstream temporary is flushed and closed at the end
    // of the statement, before the path is handed to the program.
    fs::path writeLog(const std::string& text)
    {
        const fs::path path = folder / "scene.log";
        std::ofstream(path) << text;
        return path;
    }

    // Puts the binary's path, a build-time define, before the arguments and runs it. A negative
    // status whose error starts with "cannot start" is recorded as a failure, but the run is still
    // returned so the caller's own checks report too.
    ProgramRun snapshot(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv{KELVANORE_SNAPSHOT_BIN};
        argv.insert(argv.end(), args.begin(), args.end());
        const ProgramRun run = runProgram(argv);
        if (run.status < 0 && run.err.starts_with("cannot start"))
            ADD_FAILURE() << run.err;
        return run;
    }

    // Loads a saved picture from the output folder. A missing or unreadable file gives a null
    // QImage, which the tests detect with isNull or by its size.
    QImage picture(const char* name) const { return QImage(QString::fromStdString((out / name).string())); }
};

// With no --sensor, only sensor 1's object may be green in the default 800 x 600 view. The two
// tables are only checked to exist.
TEST_F(SnapshotCliTest, SavesTheThreeWindowsWithTheAutoSelectedSensorsObjects)
{
    const ProgramRun run = snapshot({writeLog(kTwoSensorLog).string(), "--out", out.string()});
    ASSERT_EQ(run.status, 0) << run.err;

    const QImage view = picture("radar-view.png");
    ASSERT_EQ(view.size(), QSize(800, 600));
    EXPECT_TRUE(allGreen(view, kSensor1Square));
    EXPECT_FALSE(anyGreen(view, kSensor2Square));
    EXPECT_FALSE(picture("detection-table.png").isNull());
    EXPECT_FALSE(picture("summary-table.png").isNull());
}

// Sensor 1 steady every 50 ms; two senders as sensor 2, 15 ms apart; sensor 3 stopping after ten
// cycles; 1.5 s in all, two objects per cycle, slot 0 moving ahead.
std::string healthLog()
{
    // Frames are collected with their time in microseconds and sorted afterwards, because each
    // step below generates the senders out of time order.
    std::vector<std::pair<long, std::string>> frames;
    // Writes slot 0 and slot 1, 100 microseconds apart. The first data byte is 40 + 20 * slot +
    // step % 100, so step 7 gives 2F hex for slot 0 and 43 hex for slot 1.
    const auto cycle = [&](long microseconds, int sensor, int step) {
        for (int slot = 0; slot < 2; ++slot) {
            char frame[40];
            std::snprintf(frame, sizeof frame, "3%d%d#%02X8A2488943C%02X00", sensor, slot, 40 + 20 * slot + step % 100,
                          slot << 5);
            frames.emplace_back(microseconds + slot * 100, frame);
        }
    };
    // Thirty steps 50 ms apart, starting at 1 ms. The last step starts at 1000 + 29 * 50000 = 1
    // 451 000 microseconds.
    for (int step = 0; step < 30; ++step) {
        const long start = 1000 + step * 50'000L;
        cycle(start, 1, step);
        cycle(start + 1'000, 2, step);
        // The second sender for sensor 2 runs 15 ms after the first and passes step + 50. Its slot
        // 0 byte is therefore 90 + step against the first sender's 40 + step.
        cycle(start + 16'000, 2, step + 50);
        if (step < 10)
            cycle(start + 2'000, 3, step);
    }
    std::sort(frames.begin(), frames.end());
    std::string log;
    for (const auto& [microseconds, frame] : frames) {
        char line[80];
        // Splits the total into seconds and microseconds: 1 451 100 becomes 1700000001.451100.
        std::snprintf(line, sizeof line, "(%ld.%06ld) can0 %s\n", 1700000000 + microseconds / 1'000'000,
                      microseconds % 1'000'000, frame.c_str());
        log += line;
    }
    return log;
}

TEST_F(SnapshotCliTest, WritesTheHealthRowsAtTheLogsEndAndTheObjectHistory)
{
    const ProgramRun run = snapshot({writeLog(healthLog()).string(), "--out", out.string(), "--sensor", "1"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The program is expected to name the CSV it wrote on standard output.
    EXPECT_NE(run.out.find("sensor-health.csv"), std::string::npos) << run.out;

    std::ifstream csv(out / "sensor-health.csv");
    std::vector<std::string> lines;
    for (std::string line; std::getline(csv, line);)
        lines.push_back(line);
    // The header plus one row for each sensor 1 to 9, including sensors never heard, as row 4
    // shows.
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[0].rfind("Sensor,Heard,Cycles/s,", 0), 0u) << lines[0];
    // Sensor 1 reports 20.00 cycles per second, which is what 30 cycles 50 ms apart give. The row
    // must also end with OK.
    EXPECT_EQ(lines[1].rfind("1,yes,20.00,50.00,0.00,2,2.00,2.00,", 0), 0u) << lines[1];
    EXPECT_TRUE(lines[1].ends_with(",OK,0,0")) << lines[1];
    // Sensor 2 is flagged for the two interleaved senders. Sensor 3 is silent, because it stopped
    // after ten cycles while the log runs on to about 1.45 s.
    EXPECT_TRUE(lines[2].ends_with(",two sensors on this ID?,0,0")) << lines[2];
    EXPECT_TRUE(lines[3].ends_with(",silent,0,0")) << lines[3];
    EXPECT_EQ(lines[4].rfind("4,no,", 0), 0u) << lines[4];

    // Slot 0 and slot 1 of sensor 1 are drawn in their colours.
    const QImage history = picture("object-history.png");
    ASSERT_FALSE(history.isNull());
    // Counts pixels of exactly one colour over the whole picture, with alpha forced to opaque.
    const auto countOf = [&](QRgb colour) {
        int count = 0;
        for (int y = 0; y < history.height(); ++y)
            for (int x = 0; x < history.width(); ++x)
                count += (history.pixel(x, y) | 0xFF000000u) == colour ? 1 : 0;
        return count;
    };
    // These are the two colours the history picture gives slot 0 and slot 1. A bound of 40
    // requires more than a few stray pixels.
    EXPECT_GT(countOf(qRgb(31, 119, 180)), 40) << "slot 0";
    EXPECT_GT(countOf(qRgb(255, 127, 14)), 40) << "slot 1";
}

// A sensor 1 on each of two buses: the health of one bus, named, never the two taken for one sensor
// sending twice as often in two phases.
TEST_F(SnapshotCliTest, ALogOfTwoBusesShowsOneOfThemNamedOrChosen)
{
    // Skipped rather than failed when python-can is not available.
    if (!havePythonCan())
        GTEST_SKIP() << "python-can is not installed for /usr/bin/python3 (apt-get install python3-can)";
    const std::string log = (folder / "two-buses.log").string();
    ASSERT_EQ(writeTwoBusLog(log, 60), "");
    // Returns the second line of the health CSV, which is sensor 1's row; the first getline skips
    // the header.
    const auto sensor1Health = [&](const fs::path& dir) {
        std::ifstream csv(dir / "sensor-health.csv");
        std::string line;
        std::getline(csv, line);
        std::getline(csv, line);
        return line;
    };
    // Without --interface, the first interface with radar traffic is shown and the others are
    // named on standard error.
    const ProgramRun first = snapshot({log, "--out", out.string()});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_NE(first.err.find(log + ": showing interface can0, the first with radar traffic (also in the log: can1); "
                                   "choose with --interface\n"),
              std::string::npos) << first.err;
    // The rate matches a single 50 ms sender: 20.00 per second, not the 40 that mixing both buses
    // would give.
    EXPECT_EQ(sensor1Health(out).rfind("1,yes,20.00,50.00,0.00,2,2.00,", 0), 0u) << sensor1Health(out);
    EXPECT_NE(sensor1Health(out).find(",OK,"), std::string::npos) << sensor1Health(out);

    const fs::path second = folder / "can1";
    const ProgramRun chosen = snapshot({log, "--out", second.string(), "--interface", "can1"});
    ASSERT_EQ(chosen.status, 0) << chosen.err;
    // Choosing the interface suppresses the notice about which interface is shown.
    EXPECT_EQ(chosen.err.find("showing interface"), std::string::npos) << chosen.err;
    EXPECT_EQ(sensor1Health(second).rfind("1,yes,20.00,50.00,0.00,2,2.00,", 0), 0u) << sensor1Health(second);

    // An interface that is not in the log gives status 1, and the message lists the interfaces
    // present.
    const ProgramRun missing = snapshot({log, "--out", second.string(), "--interface", "can9"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("no radar record decoded on interface can9 (the log has: can0, can1)"),
              std::string::npos) << missing.err;
}

TEST_F(SnapshotCliTest, TablePicturesShowEveryRowAndColumn)
{
    const ProgramRun run = snapshot({writeLog(nineSensorLog()).string(), "--out", out.string()});
    ASSERT_EQ(run.status, 0) << run.err;

    // A grid line below every row and right of every column.
    const QImage summary = picture("summary-table.png");
    // These counts are lower bounds. A picture that cut off rows or columns would show fewer
    // uniform grid lines.
    EXPECT_GE(gridLines(summary, Qt::Horizontal), 18);
    EXPECT_GE(gridLines(summary, Qt::Vertical), 10);
    const QImage detection = picture("detection-table.png");
    EXPECT_GE(gridLines(detection, Qt::Horizontal), 9);
    EXPECT_GE(gridLines(detection, Qt::Vertical), 10);
}

TEST_F(SnapshotCliTest, ShowsTheChosenSensorAtTheChosenSize)
{
    const ProgramRun run = snapshot({writeLog(kTwoSensorLog).string(), "--out", out.string(), "--sensor", "2", "--size",
                              "1000x800"});
    ASSERT_EQ(run.status, 0) << run.err;

    const QImage view = picture("radar-view.png");
    ASSERT_EQ(view.size(), QSize(1000, 800));
    // With --sensor 2, only sensor 2's shifted square may be green; sensor 1's must show no green
    // at all.
    EXPECT_TRUE(allGreen(view, kSensor2Square.translated(100, 100)));
    EXPECT_FALSE(anyGreen(view, kSensor1Square.translated(100, 100)));
}

TEST_F(SnapshotCliTest, MalformedLinesAreReportedAndTheRestIsShown)
{
    const ProgramRun run = snapshot(
        {writeLog(std::string("not a candump line\n") + kTwoSensorLog).string(), "--out", out.string()});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("scene.log:1: malformed line skipped"), std::string::npos) << run.err;
    EXPECT_TRUE(allGreen(picture("radar-view.png"), kSensor1Square));
}

TEST_F(SnapshotCliTest, BadInputIsAClearErrorAndSavesNothing)
{
    const fs::path log = writeLog(kTwoSensorLog);
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string errorPart;
        int status; // 1 nothing could be done, 2 a wrong command line
    };
    // The log-is-a-folder case passes the fixture's folder itself as the log. The
    // output-under-a-file case asks for a folder beneath scene.log, which can never be created.
    const Case cases[] = {
        {"missing log", {(folder / "missing.log").string(), "--out", out.string()}, "missing.log: cannot open", 1},
        {"log is a folder", {folder.string(), "--out", out.string()}, "cannot read", 1},
        {"no log", {"--out", out.string()}, "no log given", 1},
        {"bad size", {log.string(), "--out", out.string(), "--size", "800by600"}, "bad size '800by600'", 2},
        {"bad sensor", {log.string(), "--out", out.string(), "--sensor", "12"}, "bad sensor '12'", 2},
        {"no output folder", {log.string()}, "--out", 2},
        {"output under a file", {log.string(), "--out", (log / "pictures").string()}, "cannot create the folder", 1},
    };
    for (const Case& c : cases) {
        const ProgramRun run = snapshot(c.args);
        EXPECT_EQ(run.status, c.status) << c.what;
        EXPECT_NE(run.err.find(c.errorPart), std::string::npos) << c.what << ": " << run.err;
        // The folder must not be created at all, not just left empty. All cases share one fixture,
        // so a folder left behind by one case would also fail every later case.
        EXPECT_FALSE(fs::exists(out)) << c.what;
    }
}

TEST_F(SnapshotCliTest, AnAscLogFromStandardInputIsShownAndAFileThatIsNoLogSavesNothing)
{
    // The same four frames as kTwoSensorLog, in ASC form, fed on standard input by passing "-" as
    // the log.
    const std::string asc = temp.write("scene.asc",
        "date Tue Nov 14 22:13:20 2023\n"
        "base hex  timestamps absolute\n"
        "   0.000100 1  310             Rx   d 8 28 8A 24 88 94 3C B4 00\n"
        "   0.000200 1  320             Rx   d 8 40 80 40 78 80 3C 00 00\n"
        "   0.050100 1  310             Rx   d 8 28 8A 24 88 94 3C B4 00\n"
        "   0.050200 1  320             Rx   d 8 40 80 40 78 80 3C 00 00\n");
    // Standard output and error go to files, so the error text can be shown if the exit status is
    // not 0.
    ChildOptions options;
    options.input = ChildStream::file(asc);
    options.output = ChildStream::file(temp.file("out.txt"));
    options.error = ChildStream::file(temp.file("err.txt"));
    ChildProcess fromStdin({KELVANORE_SNAPSHOT_BIN, "-", "--out", out.string()}, options);
    ASSERT_EQ(fromStdin.wait(), 0) << readWholeFile(temp.file("err.txt"));
    EXPECT_TRUE(allGreen(picture("radar-view.png"), kSensor1Square));

    const fs::path noLog = folder / "scene.mf4";
    // The length of 16 bytes is given explicitly. The program must recognise this header and
    // refuse the file as an MDF log with status 1.
    std::ofstream(noLog) << std::string("MDF     4.10    ", 16);
    // A separate output folder keeps the pictures already saved in pictures from passing for this
    // run's output.
    const fs::path elsewhere = folder / "none";
    const ProgramRun run = snapshot({noLog.string(), "--out", elsewhere.string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("kelvanore-snapshot: " + noLog.string() + ": an MDF log"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(elsewhere / "radar-view.png"));
}

TEST_F(SnapshotCliTest, ALogWithNoRadarRecordSavesNoPicture)
{
    // Frames, but none an object message of sensors 1 to 9: a foreign block, a best-CT report.
    const fs::path log = writeLog("(1700000000.000100) can0 3A0#288A2488943CB400\n"
                                  "(1700000000.000200) can0 12C#0102\n");
    const ProgramRun run = snapshot({log.string(), "--out", out.string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("scene.log: no radar record decoded; no picture saved"), std::string::npos) << run.err;
    // Each of the three pictures is checked separately, so any one of them saved alone would fail
    // the test.
    for (const char* name : {"radar-view.png", "detection-table.png", "summary-table.png"})
        EXPECT_FALSE(fs::exists(out / name)) << name;
}

} // namespace

// With a mounting file: the array view and its check are saved too; a bad line of the file is
// reported by file and line, the valid lines are used, and the status says something was skipped.
TEST_F(SnapshotCliTest, WithAMountingFileSavesTheArrayViewAndItsCheck)
{
    const fs::path mounting = folder / "rig.conf";
    std::ofstream(mounting) << "1 0 0 0 ahead\n2 0 1 90 right\n9 0 x 0\n";
    const ProgramRun run = snapshot({writeLog(kTwoSensorLog).string(), "--out", out.string(), "--array", mounting.string()});
    EXPECT_EQ(run.status, 2) << run.err; // done, but some input was skipped
    EXPECT_NE(run.err.find("kelvanore-snapshot: " + mounting.string() + ":3: bad number \"x\" for y_m\n"), std::string::npos)
        << run.err;
    // The array picture is expected at 800 x 700, not the 800 x 600 of the default radar view.
    EXPECT_EQ(picture("array.png").size(), QSize(800, 700));
    std::ifstream csv(out / "array-check.csv");
    std::stringstream text;
    text << csv.rdbuf();
    // Only the two valid lines become rows. Sensor 1 is the reference and sensor 2 has no pairs,
    // so every measured column is empty and neither is flagged.
    EXPECT_EQ(text.str(), "sid,name,status,yaw_deg,yaw_spread_deg,dx_m,dy_m,position_spread_m,pairs,flagged\n"
                          "1,ahead,reference,,,,,,0,no\n"
                          "2,right,no pairs,,,,,,0,no\n");
}
