// kelvanore-snapshot LOG --out DIR [--size WxH] [--sensor N]: pictures of a recorded scene as the
// Test Tool's radar view, detection table and network summary table show it at the end of the log.
// Everything runs offscreen on this one thread; the decoder's sends are direct calls.

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QWidget>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "canlog/log_reader.h"
#include "canlog/skip_summary.h"
#include "platform/program_conventions.h"
#include "platform/std_streams.h"
#include "radar/decoder_stats.h"
#include "radar/target_store.h"
#include "radar/sensor_health.h"
#include "test_tool/views/child_view.h"
#include "test_tool/views/object_history_window.h"
#include "test_tool/views/sum_list.h"
#include "test_tool/views/target_list.h"
#include "tools/snapshot/array_snapshot.h"
#include "tools/snapshot/log_replay.h"
#include "tools/snapshot/snapshot_displays.h"
#include "tools/snapshot/snapshot_options.h"

namespace {

constexpr int kSaved = platform::kExitAllDone;
constexpr int kNothingSaved = platform::kExitNothingDone;
constexpr int kSavedSomeLinesSkipped = platform::kExitDoneWithProblems;

const platform::ProgramDescription kProgram{"kelvanore-snapshot", snapshotHelp()};

int fail(const std::string& message)
{
    std::fprintf(stderr, "kelvanore-snapshot: %s\n", message.c_str());
    return kNothingSaved;
}

// The health window's rows at the end of the log ("now" is the log's last time stamp).
bool saveHealthCsv(const DecoderStats& stats, const std::filesystem::path& path, std::string& error)
{
    const HealthSnapshot snapshot = stats.health().snapshot();
    const std::string text = healthCsv(snapshot.rows(snapshot.latest), snapshot.other);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(path.c_str(), "w"), &std::fclose);
    if (!out || std::fwrite(text.data(), 1, text.size(), out.get()) != text.size() || std::fclose(out.release()) != 0) {
        error = path.string() + ": cannot write: " + std::strerror(errno);
        return false;
    }
    return true;
}

bool save(QWidget& window, const std::filesystem::path& path, std::string& error)
{
    if (window.grab().save(QString::fromStdString(path.string()), "PNG"))
        return true;
    error = path.string() + ": cannot write the picture";
    return false;
}

std::string joined(const std::set<std::string>& names)
{
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text;
}

// What main decided, unless what it wrote to standard output never arrived.
int withOutputChecked(int status)
{
    return platform::standardOutputWritten("kelvanore-snapshot") || status != kSaved ? status : kNothingSaved;
}

int run(int argc, char** argv)
{
    if (const auto answered = platform::answerHelpOrVersion(argc, argv, kProgram))
        return *answered;
    const SnapshotOptionsResult parsed = parseSnapshotOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.ok && parsed.logMissing) {
        std::fprintf(stderr, "kelvanore-snapshot: %s\n%s\n", parsed.error.c_str(),
                     std::string(platform::usageLine(kProgram)).c_str());
        return kNothingSaved;
    }
    if (!parsed.ok)
        return platform::usageError(kProgram, parsed.error);
    const SnapshotOptions& options = parsed.options;

    std::string error;
    canlog::LogSource log;
    if (!log.open(options.logPath, error))
        return fail(error);
    const std::filesystem::path outDir(options.outDir);
    std::error_code folderError;
    std::filesystem::create_directories(outDir, folderError);
    if (folderError)
        return fail(options.outDir + ": cannot create the folder: " + folderError.message());

    // Never a screen: the pictures are rendered offscreen whatever the session has.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QApplication app(qtArgc, argv);

    // The Test Tool's start-up state: nothing heard, so nothing selected.
    selectSensor(SensorTable::instance().FirstPresentSensor());
    CChildView view;
    view.resize(options.width, options.height);
    const auto detectionTable = std::make_unique<CTargetList>();
    const auto summaryTable = std::make_unique<CSumList>();
    // The history window takes the shown sensor's cycles from the view for the whole log.
    ObjectHistoryWindow history(view);
    view.show();
    detectionTable->show();
    summaryTable->show();
    history.show();
    QCoreApplication::processEvents();

    DecoderStats stats;
    SnapshotDisplays displays(view, *detectionTable, *summaryTable);
    std::unique_ptr<ArraySnapshot> array;
    if (!options.arrayFile.empty()) {
        array = std::make_unique<ArraySnapshot>(options.arrayFile, stats);
        for (const std::string& line : array->errors())
            std::fprintf(stderr, "kelvanore-snapshot: %s\n", line.c_str());
        displays.setArrayView(&array->view());
    }
    std::function<void()> chooseSensor;
    if (options.sensor != 0) {
        // As the operator would from the menu once the sensors are heard; the summary table is
        // rebuilt for the identifier block just learned, as Refresh does.
        chooseSensor = [&] {
            selectSensor(options.sensor);
            forceSelectionChange();
            summaryTable->OnInitDialog();
        };
    }
    const ReplayReport report = replayLog(log.bytes(), log.name(), stderr, displays, stats, chooseSensor,
                                          options.interfaceName, log.size());
    if (report.readFailed)
        return fail(log.name() + ": cannot read: " + report.readError);
    if (!report.notALog.empty())
        return fail(log.name() + ": " + report.notALog);
    for (const std::string& line : canlog::skipSummary(log.name(), report.counts))
        std::fprintf(stderr, "kelvanore-snapshot: %s\n", line.c_str());
    if (options.interfaceName.empty() && !report.otherInterfaces.empty())
        std::fprintf(stderr, "kelvanore-snapshot: %s: showing interface %s, the first with radar traffic (also in the log: %s); "
                             "choose with --interface\n",
                     log.name().c_str(), report.interfaceName.c_str(), joined(report.otherInterfaces).c_str());
    // Pictures of windows that never saw an object would only look like a scene without traffic.
    if (report.radarRecords == 0 && !options.interfaceName.empty())
        return fail(log.name() + ": no radar record decoded on interface " + options.interfaceName
                    + (report.otherInterfaces.empty() ? std::string()
                                                      : " (the log has: " + joined(report.otherInterfaces) + ")")
                    + "; no picture saved");
    if (report.radarRecords == 0)
        return fail(log.name() + ": no radar record decoded; no picture saved");
    // A picture shows the whole table: every row and column, no scroll bars.
    detectionTable->fitToContents();
    summaryTable->fitToContents();
    history.redraw();
    QCoreApplication::processEvents();

    const std::filesystem::path pictures[] = {outDir / "radar-view.png", outDir / "detection-table.png",
                                              outDir / "summary-table.png"};
    QWidget* windows[] = {&view, detectionTable.get(), summaryTable.get()};
    for (int i = 0; i < 3; ++i) {
        if (!save(*windows[i], pictures[i], error))
            return fail(error);
    }
    const std::filesystem::path historyPicture = outDir / "object-history.png";
    const std::filesystem::path healthTable = outDir / "sensor-health.csv";
    if (!save(history, historyPicture, error) || !saveHealthCsv(stats, healthTable, error))
        return fail(error);
    std::vector<std::filesystem::path> arrayFiles;
    if (array && !array->save(outDir, arrayFiles, error))
        return fail(error);
    std::string arraySaved;
    for (const std::filesystem::path& file : arrayFiles)
        arraySaved += ", " + file.string();
    std::printf("%ld lines, %ld records decoded; saved %s, %s, %s, %s, %s%s\n", report.lines, report.records,
                pictures[0].c_str(), pictures[1].c_str(), pictures[2].c_str(), historyPicture.c_str(),
                healthTable.c_str(), arraySaved.c_str());
    const bool skipped = report.malformedLines > 0 || (array && !array->errors().empty());
    return skipped ? kSavedSomeLinesSkipped : kSaved;
}

} // namespace

int main(int argc, char** argv)
{
    if (!platform::ensureStandardStreams())
        return kNothingSaved;
    return withOutputChecked(run(argc, argv));
}
