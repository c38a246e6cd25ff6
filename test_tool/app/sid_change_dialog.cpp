#include "test_tool/app/sid_change_dialog.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include <cstdio>

#include "test_tool/can/can_acquisition.h"
#include "test_tool/support/log.h"

namespace {

constexpr int kDefaultLimitSeconds = 60;
const char* const kColumns[] = {"SID", "Block", "Cycles/s", "Verdict", "Heard (ms ago)"};

QString number(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}

std::string bytesText(const std::array<std::uint8_t, 8>& data)
{
    std::string text;
    char byte[4];
    for (const std::uint8_t value : data) {
        std::snprintf(byte, sizeof byte, "%02X", value);
        text += (text.empty() ? "" : " ") + std::string(byte);
    }
    return text;
}

QString blockOf(int sid)
{
    return QString::asprintf("0x%03X", static_cast<unsigned>(cycleStartId(sid)));
}

} // namespace

std::array<SensorHealthRow, kSensorCount> currentHealthRows(const CanAcquisition& acquisition)
{
    const HealthSnapshot snapshot = acquisition.stats().health().snapshot();
    return snapshot.rows(acquisition.isReplay() ? snapshot.latest : snapshot.liveNow());
}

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
    m_newSid->setRange(1, kSensorCount);
    form->addRow("New SID:", m_newSid);
    m_targetRemoved = new QCheckBox(this);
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
    m_status = new QLabel(this);
    m_status->setWordWrap(true);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_status);
    m_result = new QLineEdit(this);
    m_result->setReadOnly(true);
    m_result->setPlaceholderText("The result, to copy, comes here.");
    layout->addWidget(m_result);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    m_send = new QPushButton("Send", this);
    m_cancel = new QPushButton("Close", this);
    buttons->addWidget(m_send);
    buttons->addWidget(m_cancel);
    layout->addLayout(buttons);

    connect(m_sensors, &QTableWidget::itemSelectionChanged, this, [this] { updateRefusal(); });
    connect(m_newSid, qOverload<int>(&QSpinBox::valueChanged), this, [this] { updateRefusal(); });
    connect(m_targetRemoved, &QCheckBox::toggled, this, [this] { updateRefusal(); });
    connect(m_send, &QPushButton::clicked, this, [this] { send(); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { cancel(); });
    m_timer.setInterval(kPollMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { poll(); });
    m_timer.start();
    poll();
}

SidChangeDialog::~SidChangeDialog()
{
    if (m_change && !m_change->finished()) {
        m_change->cancel();
        endChange();
    }
}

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
    return selected.isEmpty() ? 0 : m_sensors->item(selected.front()->row(), 0)->text().toInt();
}

void SidChangeDialog::poll()
{
    if (m_change && !m_change->finished()) {
        follow();
        return;
    }
    refreshSensors();
    updateRefusal();
}

void SidChangeDialog::refreshSensors()
{
    m_rows = currentHealthRows(m_acquisition);
    const int chosen = chosenSid();
    std::vector<const SensorHealthRow*> heard;
    for (const SensorHealthRow& row : m_rows) {
        if (heardNow(row))
            heard.push_back(&row);
    }
    const QSignalBlocker blocker(m_sensors);
    m_sensors->setRowCount(static_cast<int>(heard.size()));
    int chosenRow = heard.size() == 1 ? 0 : -1; // with one sensor on the bus, it is the one
    for (int index = 0; index < static_cast<int>(heard.size()); ++index) {
        const SensorHealthRow& row = *heard[static_cast<std::size_t>(index)];
        const QString cells[] = {QString::number(row.sensor), blockOf(row.sensor), number(row.cyclesPerSecond, 1),
                                 verdictText(row.verdict), number(row.sinceHeardMs, 0)};
        for (int column = 0; column < static_cast<int>(std::size(cells)); ++column) {
            QTableWidgetItem* item = m_sensors->item(index, column);
            if (item == nullptr)
                m_sensors->setItem(index, column, item = new QTableWidgetItem);
            item->setText(cells[column]);
        }
        if (row.sensor == chosen)
            chosenRow = index;
    }
    if (chosenRow >= 0)
        m_sensors->selectRow(chosenRow);
    else
        m_sensors->clearSelection();
}

void SidChangeDialog::updateRefusal()
{
    const bool running = m_change && !m_change->finished();
    const int target = m_newSid->value();
    const bool targetInUse = target != chosenSid() && heardNow(m_rows[static_cast<std::size_t>(target - 1)]);
    m_targetRemoved->setText(QStringLiteral("the sensor on SID %1 will be removed").arg(target));
    m_targetRemoved->setEnabled(targetInUse && !running);
    if (running)
        return;
    const std::string refusal = sidChangeRefusal(m_rows, chosenSid(), target,
                                                 targetInUse && m_targetRemoved->isChecked(), m_acquisition.isReplay());
    m_send->setEnabled(refusal.empty());
    m_refusal->setText(QString::fromStdString(refusal));
}

void SidChangeDialog::send()
{
    if (m_change && !m_change->finished())
        return; // one command at a time
    const int current = chosenSid();
    const int target = m_newSid->value();
    const bool targetInUse = heardNow(m_rows[static_cast<std::size_t>(target - 1)]);
    if (!sidChangeRefusal(m_rows, current, target, targetInUse && m_targetRemoved->isChecked(), m_acquisition.isReplay())
             .empty())
        return;

    SidChangePlan plan;
    plan.currentSid = current;
    plan.newSid = target;
    const SensorHealthRow& row = m_rows[static_cast<std::size_t>(current - 1)];
    const double periodMs = row.periodMs > 0 ? row.periodMs : (row.cyclesPerSecond > 0 ? 1000.0 / row.cyclesPerSecond : 100.0);
    plan.period = std::chrono::milliseconds(static_cast<long>(periodMs + 0.5));
    plan.limit = std::chrono::seconds(m_limit->value());
    for (const SensorHealthRow& other : m_rows) {
        if (heardNow(other) && other.sensor != current)
            plan.otherSidsHeard.push_back(other.sensor);
    }
    m_change.emplace(plan);
    m_logged = false;
    m_result->clear();
    m_send->setEnabled(false);
    m_cancel->setText("Cancel");
    m_sensors->setEnabled(false);
    m_newSid->setEnabled(false);
    m_targetRemoved->setEnabled(false);
    m_limit->setEnabled(false);

    // Watching before sending: the answer may come before the send returns.
    m_acquisition.frameWatch().watch(SidChange::watchedIds());
    const BootCodeCommand command = m_change->command();
    const std::string error = m_acquisition.sendStandardFrame(command.id, command.data);
    if (!error.empty()) {
        m_change->sendFailed(error);
        finish();
        return;
    }
    m_change->sent(SidChange::Clock::now());
    char id[8];
    std::snprintf(id, sizeof id, "0x%03X", static_cast<unsigned>(command.id));
    log("SID change: " + m_change->subject() + ": boot-code command sent on " + id + ": " + bytesText(command.data));
    m_status->setText("Sent. Waiting for the handshake (0x226)…");
    m_refusal->clear();
}

void SidChangeDialog::follow()
{
    for (const WatchedFrame& frame : m_acquisition.frameWatch().take())
        m_change->observe(frame);
    m_change->tick(SidChange::Clock::now());
    if (m_change->finished()) {
        finish();
        return;
    }
    if (m_change->step() != SidChange::Step::AwaitingReset)
        return;
    const SidChangePlan& plan = m_change->plan();
    if (!m_logged) {
        m_logged = true;
        log("SID change: " + m_change->subject() + ": " + m_change->handshakeText() + "; waiting for the sensor's reset");
    }
    m_status->setText(QStringLiteral("%1.\nReset (power-cycle) the sensor now.\nWaiting for it on %2: %3 s of %4 s")
                          .arg(QString::fromStdString(m_change->handshakeText()), blockOf(plan.newSid))
                          .arg(number(m_change->waitedForReset().count() / 1000.0, 1))
                          .arg(plan.limit.count() / 1000));
}

void SidChangeDialog::endChange()
{
    m_acquisition.frameWatch().stop();
    log(m_change->resultLine(), m_change->step() == SidChange::Step::Failed);
}

void SidChangeDialog::finish()
{
    endChange();
    m_result->setText(QString::fromStdString(m_change->resultLine()));
    QString status;
    switch (m_change->step()) {
    case SidChange::Step::Done:
        status = QStringLiteral("Done: the sensor sends on %1.").arg(blockOf(m_change->plan().newSid));
        break;
    case SidChange::Step::Cancelled:
        status = QString::fromStdString("Cancelled. " + m_change->handshakeText());
        break;
    default:
        status = QString::fromStdString("Failed: " + m_change->failure());
        break;
    }
    m_status->setText(status);
    m_cancel->setText("Close");
    m_sensors->setEnabled(true);
    m_newSid->setEnabled(true);
    m_limit->setEnabled(true);
    refreshSensors();
    updateRefusal();
}

void SidChangeDialog::cancel()
{
    if (m_change && !m_change->finished()) {
        m_change->cancel();
        finish();
        return;
    }
    QDialog::reject();
}

void SidChangeDialog::reject()
{
    if (m_change && !m_change->finished()) {
        m_change->cancel();
        finish();
    }
    QDialog::reject();
}

void SidChangeDialog::log(const std::string& line, bool error) const
{
    WriteLog((error ? "[Error] " : "[Info] ") + line);
}
