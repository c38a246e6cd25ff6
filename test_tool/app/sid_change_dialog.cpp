/*
 * Guides a single SID change through a dialog polled every 50 ms. When no change is running, each
 * poll rebuilds the table of heard sensors and works out again why Send is refused. While a
 * SidChangeRun is unfinished, each poll follows it instead. send builds a SidChangePlan from the
 * chosen row, the spin boxes and the health rows, locks the choices and starts the run. finish
 * unlocks them, shows how the change ended and, after a success, moves the selection to the sensor
 * on its new SID.
 */
#include "test_tool/app/sid_change_dialog.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include <cstdio>

#include "test_tool/app/job_dialog_foot.h"
#include "test_tool/can/can_acquisition.h"

namespace {

constexpr int kDefaultLimitSeconds = 60;
// chosenSid reads column 0 as the SID, and refreshSensors fills its cells in this same order.
const char* const kColumns[] = {"SID", "Block", "Cycles/s", "Verdict", "Heard (ms ago)"};

QString number(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}

QString blockOf(int sid)
{
    return QString::fromStdString(blockName(sid));
}

} // namespace

SidChangeDialog::SidChangeDialog(CanAcquisition& acquisition, QWidget* parent)
    : QDialog(parent)
    , m_acquisition(acquisition)
{
    setWindowTitle("Change Sensor ID");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Sensors heard now: choose the one to change.", this));

    m_sensors = new QTableWidget(0, static_cast<int>(std::size(kColumns)), this);
    for (int column = 0; column < m_sensors->columnCount(); ++column)
        m_sensors->setHorizontalHeaderItem(column, new QTableWidgetItem(kColumns[column]));
    m_sensors->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_sensors->setSelectionMode(QAbstractItemView::SingleSelection);
    m_sensors->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_sensors->verticalHeader()->hide();
    m_sensors->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    layout->addWidget(m_sensors);

    auto* form = new QFormLayout;
    m_newSid = new QSpinBox(this);
    // updateRefusal and send index m_rows with target - 1, which this range keeps inside the
    // array.
    m_newSid->setRange(1, kSensorCount);
    form->addRow("New SID:", m_newSid);
    m_targetRemoved = new QCheckBox(this);
    // The label is written by updateRefusal, with the number of the target SID.
    form->addRow(QString(), m_targetRemoved);
    m_limit = new QSpinBox(this);
    m_limit->setRange(1, 600);
    m_limit->setValue(kDefaultLimitSeconds);
    m_limit->setSuffix(" s");
    form->addRow("Wait for the reset up to:", m_limit);
    layout->addLayout(form);

    m_refusal = new QLabel(this);
    m_refusal->setWordWrap(true);
    m_refusal->setStyleSheet("color: #a00000");
    layout->addWidget(m_refusal);
    const JobDialogFoot foot = addJobDialogFoot(*this, *layout, "Send");
    m_status = foot.status;
    m_result = foot.result;
    m_result->setPlaceholderText("The result, to copy, comes here.");
    m_send = foot.start;
    m_cancel = foot.close;

    // Each change of a choice judges the refusal again, so Send follows the choices at once.
    connect(m_sensors, &QTableWidget::itemSelectionChanged, this, [this] { updateRefusal(); });
    connect(m_newSid, qOverload<int>(&QSpinBox::valueChanged), this, [this] {
        // The engineer's word about one SID's sensor says nothing about another's.
        m_targetRemoved->setChecked(false);
        updateRefusal();
    });
    connect(m_targetRemoved, &QCheckBox::toggled, this, [this] { updateRefusal(); });
    connect(m_send, &QPushButton::clicked, this, [this] { send(); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { cancel(); });
    m_timer.setInterval(kPollMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { poll(); });
    // The first poll fills the table before the first tick, 50 ms later.
    m_timer.start();
    poll();
}

SidChangeDialog::~SidChangeDialog() = default; // a change under way is cancelled and logged by its run

QString SidChangeDialog::statusText() const
{
    return m_status->text();
}

QString SidChangeDialog::refusalText() const
{
    return m_refusal->text();
}

QString SidChangeDialog::resultLine() const
{
    return m_result->text();
}

int SidChangeDialog::chosenSid() const
{
    const auto selected = m_sensors->selectedItems();
    // The SID is read back from the text of column 0 of the selected row.
    return selected.isEmpty() ? 0 : m_sensors->item(selected.front()->row(), 0)->text().toInt();
}

void SidChangeDialog::poll()
{
    // While a change runs, the table is not rebuilt, so its selection stays on the sensor being
    // changed.
    if (running()) {
        follow();
        return;
    }
    refreshSensors();
    updateRefusal();
}

void SidChangeDialog::refreshSensors()
{
    // This snapshot is also what updateRefusal and send judge by, until the next refresh.
    m_rows = m_acquisition.healthRowsNow();
    int chosen = chosenSid();
    // After a change the sensor is followed to its new SID, once it is listed there.
    if (m_follow && (chosen == 0 || chosen == m_follow->first))
        chosen = m_follow->second;
    std::vector<const SensorHealthRow*> heard;
    for (const SensorHealthRow& row : m_rows) {
        if (heardNow(row))
            heard.push_back(&row);
    }
    // Without the blocker, every selection change made while rebuilding would fire updateRefusal;
    // poll calls it once afterwards.
    const QSignalBlocker blocker(m_sensors);
    m_sensors->setRowCount(static_cast<int>(heard.size()));
    int chosenRow = heard.size() == 1 ? 0 : -1; // with one sensor on the bus, it is the one
    for (int index = 0; index < static_cast<int>(heard.size()); ++index) {
        const SensorHealthRow& row = *heard[static_cast<std::size_t>(index)];
        const QString cells[] = {QString::number(row.sensor), blockOf(row.sensor), number(row.cyclesPerSecond, 1),
                                 verdictText(row.verdict), number(row.sinceHeardMs, 0)};
        for (int column = 0; column < static_cast<int>(std::size(cells)); ++column) {
            QTableWidgetItem* item = m_sensors->item(index, column);
            // Items are kept across refreshes; only rows new since the last one get fresh items.
            if (item == nullptr)
                m_sensors->setItem(index, column, item = new QTableWidgetItem);
            item->setText(cells[column]);
        }
        if (row.sensor == chosen) {
            chosenRow = index;
            if (m_follow && m_follow->second == chosen)
                m_follow.reset();
        }
    }
    // A chosen sensor no longer heard loses its selection, so chosenSid becomes 0.
    if (chosenRow >= 0)
        m_sensors->selectRow(chosenRow);
    else
        m_sensors->clearSelection();
}

void SidChangeDialog::updateRefusal()
{
    const int target = m_newSid->value();
    // A target equal to the chosen sensor's own SID does not count as in use. Example: sensor 3
    // chosen with new SID 3 leaves the checkbox disabled.
    const bool targetInUse = target != chosenSid() && heardNow(m_rows[static_cast<std::size_t>(target - 1)]);
    m_targetRemoved->setText(QStringLiteral("the sensor on SID %1 will be removed").arg(target));
    m_targetRemoved->setEnabled(targetInUse && !running());
    // During a run, Send and the refusal label stay as send left them.
    if (running())
        return;
    const std::string refusal = sidChangeRefusal(m_rows, chosenSid(), target,
                                                 targetInUse && m_targetRemoved->isChecked(), m_acquisition.replaying());
    m_send->setEnabled(refusal.empty());
    m_refusal->setText(QString::fromStdString(refusal));
}

void SidChangeDialog::send()
{
    if (running())
        return; // one command at a time
    const int current = chosenSid();
    const int target = m_newSid->value();
    const bool targetInUse = heardNow(m_rows[static_cast<std::size_t>(target - 1)]);
    // The refusal is asked again on the same snapshot, so a click that comes after the choices
    // changed does nothing.
    if (!sidChangeRefusal(m_rows, current, target, targetInUse && m_targetRemoved->isChecked(), m_acquisition.replaying())
             .empty())
        return;

    SidChangePlan plan;
    plan.currentSid = current;
    plan.newSid = target;
    plan.period = periodOf(m_rows[static_cast<std::size_t>(current - 1)]);
    plan.limit = std::chrono::seconds(m_limit->value());
    // The plan carries the other SIDs heard now, besides the chosen one.
    plan.otherSidsHeard = sidsHeardBut(m_rows, current);
    m_run = std::make_unique<SidChangeRun>(m_acquisition, plan);
    m_result->clear();
    m_refusal->clear();
    m_send->setEnabled(false);
    m_cancel->setText("Cancel");
    // The choices stay locked until finish, which re-enables all but the checkbox; updateRefusal
    // enables that one only when the target is in use.
    for (QWidget* choice : std::initializer_list<QWidget*>{m_sensors, m_newSid, m_targetRemoved, m_limit})
        choice->setEnabled(false);
    // A run that fails to start is reported at once through finish, from its change's state.
    if (!m_run->start()) {
        finish();
        return;
    }
    m_status->setText("Sent. Waiting for the handshake (0x226)…");
}

void SidChangeDialog::follow()
{
    m_run->poll();
    const SidChange& change = m_run->change();
    if (change.finished()) {
        finish();
        return;
    }
    // Only the wait for the reset gets a running status; other steps keep the text send wrote.
    if (change.step() != SidChange::Step::AwaitingReset)
        return;
    // Example: a waitedForReset count of 12345 shows as 12.3 s.
    m_status->setText(QStringLiteral("%1.\nReset (power-cycle) the sensor now.\nWaiting for it on %2: %3 s of %4 s")
                          .arg(QString::fromStdString(change.handshakeText()), blockOf(change.plan().newSid))
                          .arg(number(static_cast<double>(change.waitedForReset().count()) / 1000.0, 1))
                          .arg(change.plan().limit.count() / 1000));
}

void SidChangeDialog::finish()
{
    const SidChange& change = m_run->change();
    m_result->setText(QString::fromStdString(change.resultLine()));
    m_result->setCursorPosition(0);
    QString status;
    switch (change.step()) {
    case SidChange::Step::Done:
        status = QStringLiteral("Done: the sensor sends on %1.").arg(blockOf(change.plan().newSid));
        // Sets up the selection's move to the new SID in refreshSensors.
        m_follow = std::make_pair(change.plan().currentSid, change.plan().newSid);
        break;
    case SidChange::Step::Cancelled:
        status = "Cancelled.";
        break;
    default:
        status = QString::fromStdString("Failed: " + change.failure());
        break;
    }
    m_status->setText(status);
    m_cancel->setText("Close");
    m_sensors->setEnabled(true);
    m_newSid->setEnabled(true);
    m_limit->setEnabled(true);
    // The rows are refreshed before the refusal is judged, so it reflects the bus after the
    // change; m_run stays, so change() still reports this one.
    refreshSensors();
    updateRefusal();
}

void SidChangeDialog::cancel()
{
    // While a change runs, the button cancels it and leaves the window open; otherwise it closes
    // the window.
    if (running()) {
        m_run->cancel();
        finish();
        return;
    }
    QDialog::reject();
}

void SidChangeDialog::reject()
{
    // Unlike the button, Escape or closing the window also closes it after cancelling.
    if (running()) {
        m_run->cancel();
        finish();
    }
    QDialog::reject();
}
