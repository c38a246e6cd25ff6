/*
 * Decides once per process where the log goes. An existing "log" folder in the working directory
 * wins. Otherwise the folder is "kelvanore" under an absolute XDG_STATE_HOME, or under
 * HOME/.local/state; it is made when missing, and refused when the final path is not a real folder
 * owned by this user.
 */
#include "test_tool/support/log_folder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool isDirectory(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Makes each missing folder of `path` (0700); true when `path` is then a real folder of this user.
bool makePrivateFolder(const std::string& path, std::string& problem)
{
    // The search starts at index 1, so a leading slash gives no empty prefix: "/h/u/s/k" makes
    // "/h", "/h/u" and "/h/u/s", then the whole path once find returns npos.
    for (std::size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        // A part that already exists is accepted; only a failed creation stops the walk.
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            problem = part + ": " + std::strerror(errno);
            return false;
        }
        if (slash == std::string::npos)
            break;
    }
    struct stat info {};
    // lstat does not follow links, so a symbolic link at the final path fails the folder test
    // below; an existing folder is kept as it is, and only its kind and owner are checked.
    if (::lstat(path.c_str(), &info) != 0) {
        problem = path + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
        problem = path + ": not a folder of this user's own";
        return false;
    }
    return true;
}

} // namespace

LogFolder chooseLogFolder(const std::string& workingLog, const char* xdgStateHome, const char* home)
{
    LogFolder folder;
    if (isDirectory(workingLog)) {
        folder.path = workingLog;
        return folder;
    }
    // XDG: a relative value is invalid and is ignored.
    std::string base;
    if (xdgStateHome != nullptr && xdgStateHome[0] == '/')
        base = xdgStateHome;
    else if (home != nullptr && home[0] == '/')
        base = std::string(home) + "/.local/state";
    if (base.empty()) {
        folder.problem = "no ./log folder, and neither XDG_STATE_HOME nor HOME is set";
        return folder;
    }
    const std::string path = base + "/kelvanore";
    if (makePrivateFolder(path, folder.problem)) {
        folder.path = path;
        folder.isStateFolder = true;
    }
    return folder;
}

const LogFolder& logFolder()
{
    static const LogFolder folder = chooseLogFolder("log", std::getenv("XDG_STATE_HOME"), std::getenv("HOME"));
    return folder;
}
