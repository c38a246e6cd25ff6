#pragma once
// Tools > "Commission Array…": fresh sensors that all arrive on one factory SID are connected one at
// a time; for each, the wizard waits until a sensor is heard anew on the factory block, gives it the
// next SID of the engineer's plan (a SidChangeRun: handshake, reset, back on its new block) and asks
// for the next. Then the array check: every planned SID heard once with health OK for a while, no
// other sensor and no duplicate. Last, the commissioning record beside the recordings: a CSV of
// every sensor with Sensor Health's figures, and a PNG of the health table above the summary table.
//
// UI thread only; the acquisition outlives the window.

#include <QDialog>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "test_tool/can/commissioning.h"
#include "test_tool/can/sid_change_run.h"

class CanAcquisition;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;

class CommissioningDialog : public QDialog {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kPollMs = 50;
    enum class Stage { Planning, WaitingForSensor, Changing, Checking, Finished, Failed };

    // `folder` gives where the record goes (the recordings' folder); `summaryTable` the open summary
    // table for the picture (null: the picture holds the health table only).
    CommissioningDialog(CanAcquisition& acquisition, std::function<std::string()> folder,
                        std::function<QWidget*()> summaryTable, QWidget* parent = nullptr);
    ~CommissioningDialog() override;

    QLineEdit& plan() { return *m_plan; }
    QSpinBox& factorySid() { return *m_factorySid; }
    QSpinBox& resetLimitSeconds() { return *m_resetLimit; }
    QSpinBox& checkSeconds() { return *m_checkSeconds; }
    QPushButton& startButton() { return *m_start; }
    QPushButton& cancelButton() { return *m_cancel; }
    QTableWidget& commissioned() { return *m_done; }
    QString statusText() const;
    QString resultLine() const;

    Stage stage() const { return m_stage; }
    // The plan entry being worked on (in connection order), and how many are done.
    std::size_t doneCount() const { return m_sensors.size(); }
    // The record's files once saved; empty before.
    const std::string& csvPath() const { return m_csvPath; }
    const std::string& pngPath() const { return m_pngPath; }
    void poll();

protected:
    void reject() override;

private:
    void start();
    void waitForSensor();
    void followChange();
    void check();
    void saveRecord();
    void fail(const std::string& why);
    void setStatus(const std::string& text);
    void setChoicesEnabled(bool on);

    CanAcquisition& m_acquisition;
    std::function<std::string()> m_folder;
    std::function<QWidget*()> m_summaryTable;
    Stage m_stage = Stage::Planning;
    std::vector<PlanEntry> m_order; // the plan in connection order
    std::vector<CommissionedSensor> m_sensors;
    std::unique_ptr<SidChangeRun> m_run;
    Clock::time_point m_stageSince;
    std::optional<Clock::time_point> m_okSince;
    std::string m_lastProblem;
    std::string m_csvPath, m_pngPath;

    QLineEdit* m_plan = nullptr;
    QSpinBox* m_factorySid = nullptr;
    QSpinBox* m_resetLimit = nullptr;
    QSpinBox* m_checkSeconds = nullptr;
    QLabel* m_status = nullptr;
    QTableWidget* m_done = nullptr;
    QLineEdit* m_result = nullptr;
    QPushButton* m_start = nullptr;
    QPushButton* m_cancel = nullptr;
    QTimer m_timer;
};
