#pragma once
// What the application tests share: a temporary working directory with its "log" folder, a CAN
// channel configuration of the test's own, message boxes recorded instead of shown, a fresh target
// store, the Test Tool's log read back, waits that keep the Qt event loop turning, and the sensor
// simulator as a process.

#include <gtest/gtest.h>

#include <QAction>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"
#include "qt_wait_until.h"
#include "scoped_channel_config.h"
#include "temp_dir.h"

class CMainFrame;

struct RecordedBox {
    std::string caption;
    std::string text;
};

class AppTest : public ::testing::Test {
protected:

    void SetUp() override;
    void TearDown() override;

    // Writes `text` as the channel configuration and points KELVANORE_CAN_CONFIG at it until the
    // test ends.
    void useChannelConfig(const std::string& text);
    // Writes a file below the working directory; `executable` makes it a program.
    void writeFile(const std::string& name, const std::string& text, bool executable = false);
    // A bus name no other test run uses.
    std::string privateBusName(const std::string& purpose) const;

    // The log's messages, each without its "[time] " prefix.
    std::vector<std::string> logMessages() const;
    std::vector<RecordedBox> boxes() const;

    // Turns the event loop until `condition` holds; false when the hang guard ran out first.
    static bool waitUntil(const std::function<bool()>& condition, int timeoutMs = kHangGuardMs);
    // The processing thread writes its own start line, possibly after start-up has returned.
    bool waitForProcessingThreadStartLine() const;

    const std::string& workingDirectory() const { return m_directory; }

private:
    std::optional<TempDir> m_folder;
    std::string m_directory;
    std::string m_previousDirectory;
    std::optional<ScopedChannelConfig> m_channelConfig;
    mutable std::mutex m_boxLock;
    std::vector<RecordedBox> m_boxes;
};

// The menu item carrying `id`, with its state evaluated as when its menu opens.
QAction& openedMenuItem(CMainFrame& frame, unsigned id);

// The sensor simulator as a child process with these arguments, its standard output to /dev/null;
// killed when the object goes.
ChildProcess startSimulator(const std::vector<std::string>& arguments);
// SIGTERM, then waits for the end (hang guard only); true when it ended.
bool stopSimulator(ChildProcess& simulator);
