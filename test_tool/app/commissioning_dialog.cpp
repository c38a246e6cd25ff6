/*
 * Runs commissioning as a stage machine that a timer ticks every kPollMs. start() parses the plan,
 * or after a failure keeps it, and picks the first stage; poll() then calls waitForSensor,
 * followChange or check, and each of these moves m_stage on. m_order holds the plan in connection
 * order, and the size of m_sensors is both the count done and the index of the next entry. m_run
 * holds the SidChangeRun for the sensor under way. m_stageSince and m_okSince time the waits,
 * while fail() or saveRecord() end a pass and leave Retry or Start for the next.
 */
#include "test_tool/app/commissioning_dialog.h"

#include <QFormLayout>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include <ctime>
#include <fstream>

#include "test_tool/app/job_dialog_foot.h"
#include "test_tool/can/can_acquisition.h"
#include "test_tool/support/log.h"
#include "test_tool/views/sensor_health_window.h"

namespace {

// The grace counts from the start of the checking stage, not from the problem: with a 10 s check,
// a problem still seen 70 s after checking began fails the run, and one seen earlier only shows in
// the status.
constexpr std::chrono::seconds kCheckGrace{60}; // how long the array check may take beyond its span

// localtime_r fills a local struct rather than shared static storage; the formats used here need
// at most 19 characters of the 32.
std::string localTime(const char* format)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, format, &local);
    return text;
}

// For example SID 3 at "rear" gives "SID 3 (rear)", and SID 3 with no position gives "SID 3".
std::string entryText(const PlanEntry& entry)
{
    return "SID " + std::to_string(entry.sid) + (entry.position.empty() ? "" : " (" + entry.position + ")");
}

// One picture of the windows, one above the other, on white.
QImage stacked(const std::vector<QImage>& images)
{
    // The width is the widest image and the height is the sum: 400x200 above 300x100 gives
    // 400x300, with white beside the narrower one. The minimum of 1 keeps the picture valid when
    // there are no images.
    int width = 0, height = 0;
    for (const QImage& image : images) {
        width = std::max(width, image.width());
        height += image.height();
    }
    QImage picture(std::max(width, 1), std::max(height, 1), QImage::Format_RGB32);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    int top = 0;
    for (const QImage& image : images) {
        painter.drawImage(0, top, image);
        top += image.height();
    }
    return picture;
}

} // namespace

// The timer starts here and runs for the dialog's life; poll() does nothing in Planning, Finished
// or Failed.
CommissioningDialog::CommissioningDialog(CanAcquisition& acquisition, std::function<std::string()> folder,
                                         std::function<QWidget*()> summaryTable, QWidget* parent)
    : QDialog(parent)
    , m_acquisition(acquisition)
    , m_folder(std::move(folder))
    , m_summaryTable(std::move(summaryTable))
{
    setWindowTitle("Commission Array");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Fresh sensors all arrive on the factory SID. Connect them one at a time: each "
                                 "gets the next SID of the plan.",
                                 this));
    auto* form = new QFormLayout;
    m_plan = new QLineEdit("1, 2, 3", this);
    m_plan->setToolTip("SIDs in order, e.g. 1, 2, 3, or positions with their SIDs, e.g. front-left=1, rear=2");
    form->addRow("Plan:", m_plan);
    m_factorySid = new QSpinBox(this);
    m_factorySid->setRange(1, kSensorCount);
    form->addRow("Factory SID:", m_factorySid);
    m_resetLimit = new QSpinBox(this);
    m_resetLimit->setRange(1, 600);
    m_resetLimit->setValue(60);
    m_resetLimit->setSuffix(" s");
    form->addRow("Wait for each reset up to:", m_resetLimit);
    m_checkSeconds = new QSpinBox(this);
    m_checkSeconds->setRange(1, 600);
    m_checkSeconds->setValue(10);
    m_checkSeconds->setSuffix(" s");
    form->addRow("Array check: health OK for:", m_checkSeconds);
    layout->addLayout(form);

    m_done = new QTableWidget(0, 4, this);
    m_done->setHorizontalHeaderLabels({"SID", "Position", "Handshake", "Time"});
    m_done->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_done->verticalHeader()->hide();
    m_done->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    layout->addWidget(m_done);
    // The foot's close button doubles as Cancel while a pass runs; reject() tells the two uses
    // apart by stage.
    const JobDialogFoot foot = addJobDialogFoot(*this, *layout, "Start");
    m_status = foot.status;
    m_result = foot.result;
    m_start = foot.start;
    m_cancel = foot.close;
    connect(m_start, &QPushButton::clicked, this, [this] { start(); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { reject(); });
    m_timer.setInterval(kPollMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { poll(); });
    m_timer.start();
}

CommissioningDialog::~CommissioningDialog() = default; // a change under way is cancelled and logged by its run

QString CommissioningDialog::statusText() const
{
    return m_status->text();
}

QString CommissioningDialog::resultLine() const
{
    return m_result->text();
}

void CommissioningDialog::setStatus(const std::string& text)
{
    m_status->setText(QString::fromStdString(text));
}

// The choices are locked for a whole pass. fail() leaves them locked so that Retry resumes the
// same order, and only saveRecord() and a cancel unlock them.
void CommissioningDialog::setChoicesEnabled(bool on)
{
    for (QWidget* choice : std::initializer_list<QWidget*>{m_plan, m_factorySid, m_resetLimit, m_checkSeconds})
        choice->setEnabled(on);
}

void CommissioningDialog::start()
{
    // A press while a pass is under way is ignored.
    if (m_stage != Stage::Planning && m_stage != Stage::Failed && m_stage != Stage::Finished)
        return;
    if (m_acquisition.replaying()) {
        setStatus("Nothing can be sent during a replay: a recorded log has no bus. Choose File > Live first.");
        return;
    }
    // After a failure the commissioning goes on with the sensor that failed; otherwise from the start.
    if (m_stage != Stage::Failed) {
        std::vector<PlanEntry> plan;
        std::string error;
        if (!parseCommissioningPlan(m_plan->text().toStdString(), plan, error)) {
            setStatus("The plan cannot be used: " + error + ".");
            return;
        }
        m_order = connectionOrder(plan, m_factorySid->value());
        m_sensors.clear();
        m_done->setRowCount(0);
        m_csvPath.clear();
        m_pngPath.clear();
        m_result->clear();
        WriteLog("[Info] Commissioning: plan " + m_plan->text().toStdString() + ", factory SID " +
                 std::to_string(m_factorySid->value()));
    }
    setChoicesEnabled(false);
    m_start->setEnabled(false);
    m_cancel->setText("Cancel");
    // When every sensor is already done, as after a failed array check, Retry goes straight back
    // to the check.
    m_stage = m_sensors.size() < m_order.size() ? Stage::WaitingForSensor : Stage::Checking;
    m_stageSince = Clock::now();
    m_okSince.reset();
    // Polling at once shows the first prompt without waiting a timer tick.
    poll();
}

void CommissioningDialog::poll()
{
    switch (m_stage) {
    case Stage::WaitingForSensor: waitForSensor(); break;
    case Stage::Changing: followChange(); break;
    case Stage::Checking: check(); break;
    default: break;
    }
}

void CommissioningDialog::waitForSensor()
{
    // This stage is entered only while m_sensors is shorter than m_order, so the index is in
    // range.
    const PlanEntry& next = m_order[m_sensors.size()];
    const int factory = m_factorySid->value();
    const auto rows = m_acquisition.healthRowsNow();
    // Health rows are indexed by SID minus one; the factory spin box's range keeps the index
    // valid.
    const SensorHealthRow& fresh = rows[static_cast<std::size_t>(factory - 1)];
    // The milliseconds since the wait began are compared with sinceHeardMs below. Waiting 500 ms
    // for a sensor last heard 800 ms ago means it was heard before the wait, so it is ignored.
    const auto waited = std::chrono::duration<double, std::milli>(Clock::now() - m_stageSince).count();
    const std::string prompt = "Connect the next fresh sensor, for " + entryText(next) + " (" +
        std::to_string(m_sensors.size() + 1) + " of " + std::to_string(m_order.size()) + "): waiting for it on " +
        blockName(factory) + "…";
    if (fresh.verdict == HealthVerdict::TwoSensors) {
        setStatus(prompt + "\nTwo sensors send on the factory block " + blockName(factory) +
                  ": connect one sensor at a time.");
        return;
    }
    // Heard since the wait began: the sensor before it, gone from that block a moment ago, does not count.
    if (!heardNow(fresh) || fresh.verdict != HealthVerdict::Ok || fresh.sinceHeardMs >= waited) {
        setStatus(prompt);
        return;
    }
    // A plan entry that keeps the factory SID skips the refusal check but still runs the change.
    if (next.sid != factory) {
        const std::string refusal = sidChangeRefusal(rows, factory, next.sid, false, m_acquisition.replaying());
        if (!refusal.empty()) {
            fail(refusal);
            return;
        }
    }
    SidChangePlan plan;
    plan.currentSid = factory;
    plan.newSid = next.sid;
    plan.period = periodOf(fresh);
    plan.limit = std::chrono::seconds(m_resetLimit->value());
    plan.otherSidsHeard = sidsHeardBut(rows, factory);
    // The stage is set before start() so that a failed start goes through fail(), which drops the
    // run and marks the stage Failed.
    m_run = std::make_unique<SidChangeRun>(m_acquisition, plan);
    m_stage = Stage::Changing;
    if (!m_run->start()) {
        fail(m_run->change().failure());
        return;
    }
    setStatus("Found a fresh sensor on " + blockName(factory) + ": giving it " + entryText(next) + "…");
}

void CommissioningDialog::followChange()
{
    m_run->poll();
    const SidChange& change = m_run->change();
    if (!change.finished()) {
        // Only the reset wait updates the status; 12345 ms shows as "12.3 s".
        if (change.step() == SidChange::Step::AwaitingReset) {
            char waited[32];
            std::snprintf(waited, sizeof waited, "%.1f s", static_cast<double>(change.waitedForReset().count()) / 1000.0);
            setStatus(change.handshakeText() + ". Reset (power-cycle) the sensor now. Waiting for it on " +
                      blockName(change.plan().newSid) + ": " + waited);
        }
        return;
    }
    if (change.step() != SidChange::Step::Done) {
        fail(change.resultLine());
        return;
    }
    // Read before the push_back, m_sensors.size() is the index of the entry just finished.
    const PlanEntry& entry = m_order[m_sensors.size()];
    m_sensors.push_back({entry, change.handshakeText(), localTime("%Y-%m-%d %H:%M:%S")});
    const int row = m_done->rowCount();
    m_done->insertRow(row);
    const CommissionedSensor& done = m_sensors.back();
    const QString cells[] = {QString::number(entry.sid), QString::fromStdString(entry.position),
                             QString::fromStdString(done.handshake), QString::fromStdString(done.time)};
    for (int column = 0; column < 4; ++column)
        m_done->setItem(row, column, new QTableWidgetItem(cells[column]));
    m_run.reset();
    m_stage = m_sensors.size() < m_order.size() ? Stage::WaitingForSensor : Stage::Checking;
    m_stageSince = Clock::now();
    m_okSince.reset();
}

void CommissioningDialog::check()
{
    const auto now = Clock::now();
    // Any problem restarts the OK timer, so the span must be met without a break.
    const std::string problem = arrayCheckProblem(m_order, m_acquisition.healthRowsNow());
    const auto span = std::chrono::seconds(m_checkSeconds->value());
    if (!problem.empty()) {
        m_okSince.reset();
        m_lastProblem = problem;
        if (now - m_stageSince >= span + kCheckGrace) {
            fail("array check: " + problem);
            return;
        }
        setStatus("Array check: " + problem);
        return;
    }
    // The timer starts at the first clean poll. With 10 s set, the record is saved at the first
    // poll at least 10 s after that, provided no problem came in between.
    if (!m_okSince)
        m_okSince = now;
    const double okFor = std::chrono::duration<double>(now - *m_okSince).count();
    if (now - *m_okSince < span) {
        char text[96];
        std::snprintf(text, sizeof text, "Array check: every planned sensor OK for %.1f s of %d s", okFor,
                      m_checkSeconds->value());
        setStatus(text);
        return;
    }
    saveRecord();
}

void CommissioningDialog::saveRecord()
{
    // The folder is asked for at save time, so the current recordings folder is the one used.
    const std::string folder = m_folder();
    if (folder.empty()) {
        fail("there is no folder for the commissioning record");
        return;
    }
    // Names run to the second, so two saves within one second write the same files.
    const std::string stem = folder + "/commissioning-" + localTime("%Y%m%d-%H%M%S");
    const auto rows = m_acquisition.healthRowsNow();
    std::ofstream csv(stem + ".csv");
    csv << commissioningCsv(m_sensors, rows);
    csv.close();
    // The stream is tested after close(), so a failure to write or to flush both end the pass.
    if (!csv) {
        fail("cannot write " + stem + ".csv");
        return;
    }
    // A fresh health window is built, refreshed and sized so that grab() captures the current
    // figures.
    SensorHealthWindow health(m_acquisition.stats());
    health.refreshNow();
    health.adjustSize();
    std::vector<QImage> images{health.grab().toImage()};
    if (QWidget* summary = m_summaryTable())
        images.push_back(summary->grab().toImage());
    if (!stacked(images).save(QString::fromStdString(stem + ".png"), "PNG")) {
        fail("cannot write " + stem + ".png");
        return;
    }
    // The paths are set only once both files are written.
    m_csvPath = stem + ".csv";
    m_pngPath = stem + ".png";
    std::string sids;
    for (const PlanEntry& entry : m_order)
        sids += (sids.empty() ? "" : ", ") + std::to_string(entry.sid);
    const std::string line = "Commissioning: array OK: SIDs " + sids + "; record " + m_csvPath + " and " + m_pngPath;
    WriteLog("[Info] " + line);
    m_result->setText(QString::fromStdString(line));
    m_result->setCursorPosition(0);
    setStatus("Array check passed. The commissioning record is saved.");
    m_stage = Stage::Finished;
    setChoicesEnabled(true);
    m_start->setEnabled(true);
    m_cancel->setText("Close");
}

// m_sensors is kept, so Retry resumes at the failed entry; once all entries are done the failure
// is placed at the array check.
void CommissioningDialog::fail(const std::string& why)
{
    m_run.reset();
    m_stage = Stage::Failed;
    const std::string line = "Commissioning stopped at " +
        (m_sensors.size() < m_order.size() ? entryText(m_order[m_sensors.size()]) : std::string("the array check")) +
        ": " + why;
    WriteLog("[Error] " + line);
    m_result->setText(QString::fromStdString(line));
    m_result->setCursorPosition(0);
    setStatus(line + "\nStart goes on from there.");
    m_start->setText("Retry");
    m_start->setEnabled(true);
    m_cancel->setText("Close");
}

// During a pass, Cancel or Escape only stops the pass and returns to Planning. In Planning,
// Finished or Failed it closes the dialog. Start is relabelled because fail() may have left it
// reading Retry.
void CommissioningDialog::reject()
{
    if (m_stage == Stage::WaitingForSensor || m_stage == Stage::Changing || m_stage == Stage::Checking) {
        m_run.reset(); // cancels and logs a change under way
        WriteLog("[Info] Commissioning cancelled after " + std::to_string(m_sensors.size()) + " of " +
                 std::to_string(m_order.size()) + " sensors");
        m_stage = Stage::Planning;
        setStatus("Cancelled.");
        setChoicesEnabled(true);
        m_start->setText("Start");
        m_start->setEnabled(true);
        m_cancel->setText("Close");
        return;
    }
    QDialog::reject();
}
