#include "test_tool/support/crash_reporting.h"

#include "crashrpt/crashrpt.h"
#include "platform/message_box.h"
#include "test_tool/support/log.h"
#include "test_tool/support/log_folder.h"

namespace {

constexpr const char* kApplicationName = "Duruzudid Ozuru Ziruradazodiv";
constexpr const char* kApplicationVersion = "2.1.0";
constexpr std::uint32_t kInstallFlags = 0x9FFF;
constexpr const char* kLogPath = ".//log//log.txt"; // in a working directory with a log folder

// Where the log goes: ./log as always, else the user's state folder.
std::string logPath()
{
    const LogFolder& folder = logFolder();
    return folder.isStateFolder ? folder.path + "/log.txt" : kLogPath;
}

int onCrash(const CrCrashInfo* info)
{
    return CrashCallback(info);
}

} // namespace

int Install()
{
    const std::string path = logPath();
    if (OpenLog(path) && logFolder().isStateFolder)
        WriteLog("Logging to " + path + " (no log folder in the working directory).");

    CrInstallInfo info{};
    info.size = sizeof info;
    info.applicationName = kApplicationName;
    info.applicationVersion = kApplicationVersion;
    info.flags = kInstallFlags;
    if (crInstall(&info) != 0) {
        char message[256];
        crLastErrorText(message, sizeof message);
        platform::showMessageBox("crInstall error", message);
        return 1;
    }

    crSetCrashCallback(onCrash, nullptr);
    // The reports carry the log itself, wherever the working directory puts it.
    crAttachFile(path.c_str(), nullptr, "Log File", 1);
    crSetReportOption(9, 95);
    return 0;
}

int CrashCallback(const void* /*crashInfo*/)
{
    CloseLogAfterCrash();
    return 1;
}

void RegisterThread()
{
    if (crRegisterThread(0) != 0)
        WriteLog("[Error] Unkown Error: 01\n");
}

void UnregisterThread()
{
    crUnregisterThread();
}

void Uninstall()
{
    crUninstall();
}
