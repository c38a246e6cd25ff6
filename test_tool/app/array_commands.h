#pragma once
// View > "Array" and File > "Open Array…": the array view, made on first use and deleted when
// closed, and the mounting file it draws with. The file is read at start-up (KELVANORE_ARRAY, else
// array.conf beside the channel file, else the nine sensors on a line) and again when one is opened;
// its errors go to the log and into the view, which shows what was valid.
//
// The main frame passes on every WM_TARGET_UPDATE and the application every source reset; both
// reach the view only while it is open. UI thread only.

#include <QPointer>

#include <string>
#include <vector>

#include "array/mounting.h"
#include "test_tool/app/cmd_ui.h"

class ArrayView;
class DecoderStats;
class QWidget;

inline constexpr const char* kArrayVariable = "KELVANORE_ARRAY";

class ArrayCommands : public CCmdTarget {
public:
    // `owner` parents the view; `decoderStats` feeds its legend; both outlive this object.
    ArrayCommands(QWidget& owner, const DecoderStats& decoderStats);
    ~ArrayCommands() override;
    ArrayCommands(const ArrayCommands&) = delete;
    ArrayCommands& operator=(const ArrayCommands&) = delete;

    bool OnCmdMsg(unsigned id, CCmdUI* ui) override;

    void OnViewArray();
    // Asks for a mounting file and opens it.
    void OnFileOpenArray();
    // Reads the mounting file at `path` (empty: the nine sensors on a line) and gives it to the view.
    void openMounting(const std::string& path);

    // WM_TARGET_UPDATE for the view (display frame `sensor` holds a complete cycle).
    void OnTargetUpdate(int sensor);
    void sourceReset();

    ArrayView* arrayView() const;
    const std::string& mountingPath() const { return m_path; }

private:
    QWidget& m_owner;
    const DecoderStats& m_decoderStats;
    std::string m_path;
    sensor_array::MountingLoad m_load;
    QPointer<ArrayView> m_view;
};
