#include "app_fixture.h"

#include <algorithm>

#include <QCoreApplication>
#include <QEventLoop>
#include <QMenu>
#include <QTimer>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/message_box.h"
#include "test_tool/app/main_frame.h"
#include "test_tool/app/main_menu.h"
#include "test_tool/radar/target_store.h"

extern char** environ;

namespace fs = std::filesystem;

void AppTest::SetUp()
{
    char pattern[] = "/tmp/kelvanore-app-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    m_directory = pattern;
    fs::create_directory(fs::path(m_directory) / "log");
    m_previousDirectory = fs::current_path();
    fs::current_path(m_directory);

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
    platform::setMessageBoxHandler({});
    ::unsetenv("KELVANORE_CAN_CONFIG");
    if (!m_previousDirectory.empty())
        fs::current_path(m_previousDirectory);
    std::error_code ignored;
    fs::remove_all(m_directory, ignored);
}

void AppTest::useChannelConfig(const std::string& text)
{
    writeFile("can.conf", text);
    ::setenv("KELVANORE_CAN_CONFIG", (m_directory + "/can.conf").c_str(), 1);
}

void AppTest::writeFile(const std::string& name, const std::string& text, bool executable)
{
    const fs::path path = fs::path(m_directory) / name;
    std::ofstream(path) << text;
    if (executable)
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
}

std::string AppTest::privateBusName(const std::string& purpose) const
{
    return "app-" + purpose + "-" + std::to_string(::getpid());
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
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // Sleeps in the event loop rather than spinning: the program's threads need the cores.
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

QAction& openedMenuItem(CMainFrame& frame, unsigned id)
{
    QAction* action = frame.commandAction(id);
    if (action == nullptr)
        throw std::runtime_error("no menu item " + std::to_string(id));
    for (QMenu* menu : frame.menus()) {
        if (menu->actions().contains(action))
            emit menu->aboutToShow();
    }
    return *action;
}

bool appearInOrder(const std::vector<std::string>& lines, const std::vector<std::string>& wanted)
{
    std::size_t next = 0;
    for (const std::string& line : lines) {
        if (next < wanted.size() && line == wanted[next])
            ++next;
    }
    return next == wanted.size();
}

SimulatorProcess::SimulatorProcess(const std::vector<std::string>& arguments)
{
    std::vector<std::string> words{KELVANORE_RADAR_SIM_PATH};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
}

SimulatorProcess::~SimulatorProcess()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
}

bool SimulatorProcess::stop()
{
    if (m_pid <= 0)
        return true;
    ::kill(m_pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
            m_pid = -1;
            return true;
        }
        ::usleep(10000);
    }
    return false;
}
