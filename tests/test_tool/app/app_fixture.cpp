/*
 * Prepares and removes each application test's surroundings, and reads back what the Test Tool
 * leaves behind. SetUp makes a fresh temporary directory with a "log" folder, moves the process
 * into it, sends message boxes into a locked list, sets two environment variables and resets the
 * target store. TearDown undoes these in reverse order. The path helpers use the directory that
 * SetUp stored, so they work only between SetUp and TearDown.
 */
#include "app_fixture.h"

#include <algorithm>

#include <QCoreApplication>
#include <QEventLoop>
#include <QMenu>
#include <QTimer>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

#include "platform/message_box.h"
#include "test_tool/app/main_frame.h"
#include "test_tool/app/main_menu.h"
#include "radar/target_store.h"
#include "unique_name.h"

namespace fs = std::filesystem;

void AppTest::SetUp()
{
    m_directory = m_folder.emplace().path();
    fs::create_directory(fs::path(m_directory) / "log");
    // Saved before the switch so TearDown can return here; relative names the tests use, such as
    // cycles.log or "release", resolve inside the temporary directory.
    m_previousDirectory = fs::current_path();
    fs::current_path(m_directory);

    // The list is guarded by a mutex, and boxes() copies it under the same lock, so boxes raised
    // on other threads are recorded in one piece.
    platform::setMessageBoxHandler([this](const std::string& caption, const std::string& text) {
        std::lock_guard lock(m_boxLock);
        m_boxes.push_back({caption, text});
    });
    // The Configuration Tool (or its stand-in) runs without a terminal window.
    ::setenv("KELVANORE_TERMINAL", "none", 1);
    ::setenv("KELVANORE_CRASH_DIR", (m_directory + "/crash").c_str(), 1);

    // The store lives as long as the process; each test starts from nothing heard and nothing selected.
    resetTargetStore();
}

void AppTest::TearDown()
{
    // The handler captures this, so it is removed before the fixture goes.
    platform::setMessageBoxHandler({});
    m_channelConfig.reset();
    if (!m_previousDirectory.empty())
        fs::current_path(m_previousDirectory);
    // Removed last, once the process has left the directory.
    m_folder.reset();
}

void AppTest::useChannelConfig(const std::string& text)
{
    m_channelConfig.emplace(m_directory, "can.conf", text);
}

void AppTest::writeFile(const std::string& name, const std::string& text, bool executable)
{
    const fs::path path = fs::path(m_directory) / name;
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before its permissions change.
    std::ofstream(path) << text;
    if (executable)
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
}

std::string AppTest::privateBusName(const std::string& purpose) const
{
    return nameOfThisProcess("app-" + purpose);
}

bool AppTest::waitForProcessingThreadStartLine() const
{
    return waitUntil([this] {
        const auto messages = logMessages();
        return std::find(messages.begin(), messages.end(), "[Success] Create working thread ProcessCanData successfully")
               != messages.end();
    });
}

std::vector<std::string> AppTest::logMessages() const
{
    std::vector<std::string> messages;
    std::ifstream in(fs::path(m_directory) / "log" / "log.txt");
    std::string line;
    while (std::getline(in, line)) {
        const auto end = line.find("] ");
        // Only the first "] " counts: "[t] [Success] Done" becomes "[Success] Done". A line not
        // starting with '[', or with no "] ", is kept whole.
        messages.push_back(line.rfind('[', 0) == 0 && end != std::string::npos ? line.substr(end + 2) : line);
    }
    return messages;
}

std::vector<RecordedBox> AppTest::boxes() const
{
    std::lock_guard lock(m_boxLock);
    return m_boxes;
}

bool AppTest::waitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    return waitUntilPumping(condition, timeoutMs);
}

QAction& openedMenuItem(CMainFrame& frame, unsigned id)
{
    QAction* action = frame.commandAction(id);
    if (action == nullptr)
        throw std::runtime_error("no menu item " + std::to_string(id));
    for (QMenu* menu : frame.menus()) {
        // Emitting aboutToShow runs each owning menu's update hooks, so the action's enabled and
        // checked state is current.
        if (menu->actions().contains(action))
            emit menu->aboutToShow();
    }
    return *action;
}

ChildProcess startSimulator(const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv{KELVANORE_RADAR_SIM_PATH};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ChildOptions options;
    options.output = ChildStream::null();
    return ChildProcess(argv, options);
}

bool stopSimulator(ChildProcess& simulator)
{
    simulator.signal(SIGTERM);
    // Waits at most 30000 ms.
    return simulator.waitForEnd(30000);
}
