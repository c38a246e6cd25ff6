/*
 * Implements the public cr* calls on top of the crash handler, the alternate stacks and one global
 * ReporterState. crInstall checks its record, resolves the report root and fills the state before
 * taking over the signals and registering the calling thread. The other calls, except
 * crLastErrorText and crUnregisterThread, first require an install. Changes to the reporter state
 * happen under g_apiLock, and each count is published with a release store after its entries are
 * written, so a handler reading it with an acquire load sees only complete entries. Each failure
 * stores its text for crLastErrorText and returns 1.
 */
#include "crashrpt/crashrpt.h"

#include "crashrpt/alternate_stack.h"
#include "crashrpt/crash_handler.h"
#include "crashrpt/reporter_state.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>

namespace crashrpt::detail {

namespace {
ReporterState g_state{}; // constant-initialised: usable by a crash at any time
} // namespace

ReporterState& reporterState()
{
    return g_state;
}

// Copies at most capacity - 1 bytes and always terminates. It returns false when the text was cut:
// capacity 4 and "hello" leave "hel" and give false.
bool copyText(char* target, std::size_t capacity, const char* text)
{
    const std::size_t length = std::strlen(text);
    const std::size_t copied = length < capacity ? length : capacity - 1;
    std::memcpy(target, text, copied);
    target[copied] = '\0';
    return copied == length;
}

} // namespace crashrpt::detail

using namespace crashrpt::detail;

namespace {

std::mutex g_apiLock; // serialises the calls below; the crash handler never takes it
// Set only after the handlers and the calling thread's stack are in place, and cleared by
// crUninstall.
bool g_installed = false;

// A separate lock, so fail() can run both while g_apiLock is held and without it.
std::mutex g_errorLock;
std::string g_lastError = "No error.";

// Every API call returns this 1 on failure; the text replaces the previous error.
int fail(std::string text)
{
    std::lock_guard lock(g_errorLock);
    g_lastError = std::move(text);
    return 1;
}

constexpr const char* kNotInstalled = ": the crash reporter is not installed.";

// Takes the folder from the environment variable when it is set and not empty, else
// "crash-reports". The path is made absolute here, at install, so a later change of working
// directory does not move the reports. Trailing slashes are stripped, but a lone "/" is kept.
bool reportRoot(std::string& root, std::string& error)
{
    const char* configured = std::getenv("KELVANORE_CRASH_DIR");
    std::error_code ec;
    const std::filesystem::path base = configured && *configured ? std::filesystem::path(configured)
                                                                 : std::filesystem::path("crash-reports");
    const std::filesystem::path absolute = std::filesystem::absolute(base, ec);
    if (ec) {
        error = "cannot resolve the report folder " + base.string() + ": " + ec.message();
        return false;
    }
    root = absolute.lexically_normal().string();
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    return true;
}

// Only the counts are reset. The old entries stay in the arrays but lie beyond the counts, so they
// are never read.
void forgetSettings(ReporterState& state)
{
    state.callback.store(nullptr, std::memory_order_release);
    state.userData.store(nullptr, std::memory_order_release);
    state.attachmentCount.store(0, std::memory_order_release);
    state.optionCount.store(0, std::memory_order_release);
}

} // namespace

int crInstall(const CrInstallInfo* info)
{
    std::lock_guard lock(g_apiLock);
    if (g_installed)
        return fail("crInstall: the crash reporter is already installed in this process.");
    if (!info)
        return fail("crInstall: no installation record was given.");
    // The size check rejects a record laid out for a different CrInstallInfo.
    if (info->size != sizeof(CrInstallInfo))
        return fail("crInstall: the installation record gives its size as " + std::to_string(info->size) +
                    " bytes; this crash reporter expects " + std::to_string(sizeof(CrInstallInfo)) + ".");
    if (!info->applicationName || info->applicationName[0] == '\0')
        return fail("crInstall: the installation record names no application.");

    std::string root, error;
    if (!reportRoot(root, error))
        return fail("crInstall: " + error);
    // Room for "/<date>-<time>-<pid>/<file name>" below the root.
    if (root.size() + 64 + kNameCapacity >= kPathCapacity)
        return fail("crInstall: the report folder's path is too long: " + root);

    // The state is filled before the handlers go in, so a crash straight after installing already
    // has the application's names.
    ReporterState& state = reporterState();
    // Drops any callback, attachments and options left from an earlier install.
    forgetSettings(state);
    copyText(state.applicationName, sizeof state.applicationName, info->applicationName);
    copyText(state.applicationVersion, sizeof state.applicationVersion,
             info->applicationVersion ? info->applicationVersion : "");
    state.flags = info->flags;
    copyText(state.reportRoot, sizeof state.reportRoot, root.c_str());

    if (!installCrashHandlers(error))
        return fail("crInstall: " + error);
    // A thread that registered earlier keeps its stack instead of failing here. If registering
    // fails, the handlers just installed are taken out again and g_installed stays false.
    if (!currentThreadRegistered() && !registerCurrentThread(error)) {
        removeCrashHandlers();
        return fail("crInstall: " + error);
    }
    g_installed = true;
    return 0;
}

// Returns the length copied, which is shorter than the error when the buffer is too small. It
// returns -1 when there is no buffer or the size is 0 or less.
int crLastErrorText(char* buffer, int size)
{
    if (!buffer || size <= 0)
        return -1;
    std::lock_guard lock(g_errorLock);
    copyText(buffer, static_cast<std::size_t>(size), g_lastError.c_str());
    return static_cast<int>(std::strlen(buffer));
}

int crSetCrashCallback(CrCrashCallback callback, void* userData)
{
    std::lock_guard lock(g_apiLock);
    if (!g_installed)
        return fail(std::string("crSetCrashCallback") + kNotInstalled);
    ReporterState& state = reporterState();
    // Both are replaced together under g_apiLock. With a null callback the handler writes the
    // report unconditionally.
    state.userData.store(userData, std::memory_order_release);
    state.callback.store(callback, std::memory_order_release);
    return 0;
}

int crAttachFile(const char* path, const char* destinationName, const char* description, unsigned flags)
{
    std::lock_guard lock(g_apiLock);
    if (!g_installed)
        return fail(std::string("crAttachFile") + kNotInstalled);
    if (!path || path[0] == '\0')
        return fail("crAttachFile: no file was named.");

    std::error_code ec;
    // Resolved against the current directory now, because the copy made at a crash uses this
    // stored path.
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec).lexically_normal();
    if (ec)
        return fail(std::string("crAttachFile: cannot resolve ") + path + ": " + ec.message());
    // Without a destination name, the file keeps its own name in the report folder.
    const std::string destination =
        destinationName && destinationName[0] != '\0' ? destinationName : absolute.filename().string();
    // A destination must be a single name inside the report folder, so empty names, dot entries
    // and anything with a slash are refused.
    if (destination.empty() || destination == "." || destination == ".." ||
        destination.find('/') != std::string::npos)
        return fail("crAttachFile: \"" + destination + "\" cannot name a file in the report folder.");
    if (destination == "report.txt" || destination == "maps.txt")
        return fail("crAttachFile: \"" + destination + "\" is the name of the report's own file.");

    ReporterState& state = reporterState();
    // A relaxed load is enough, because writers are serialised by g_apiLock and only the handler
    // needs the acquire side.
    const int count = state.attachmentCount.load(std::memory_order_relaxed);
    for (int i = 0; i < count; ++i) {
        if (destination == state.attachments[i].destination)
            return fail("crAttachFile: another attached file is already copied as \"" + destination + "\".");
    }
    if (count == kMaxAttachments)
        return fail("crAttachFile: no more than " + std::to_string(kMaxAttachments) + " files can be attached.");
    // Checked before copying, so copyText never shortens a stored path or name.
    if (absolute.string().size() >= kPathCapacity || destination.size() >= kNameCapacity)
        return fail("crAttachFile: the path or name is too long: " + absolute.string());

    Attachment& file = state.attachments[count];
    copyText(file.path, sizeof file.path, absolute.c_str());
    copyText(file.destination, sizeof file.destination, destination.c_str());
    copyText(file.description, sizeof file.description, description ? description : "");
    file.flags = flags;
    // Published last, with release, once the entry is complete.
    state.attachmentCount.store(count + 1, std::memory_order_release);
    return 0;
}

int crSetReportOption(int option, int value)
{
    std::lock_guard lock(g_apiLock);
    if (!g_installed)
        return fail(std::string("crSetReportOption") + kNotInstalled);
    ReporterState& state = reporterState();
    const int count = state.optionCount.load(std::memory_order_relaxed);
    for (int i = 0; i < count; ++i) {
        // Setting an option again overwrites its value in place rather than adding an entry.
        if (state.options[i].option == option) {
            state.options[i].value.store(value, std::memory_order_relaxed);
            return 0;
        }
    }
    if (count == kMaxOptions)
        return fail("crSetReportOption: no more than " + std::to_string(kMaxOptions) + " options can be set.");
    state.options[count].option = option;
    state.options[count].value.store(value, std::memory_order_relaxed);
    state.optionCount.store(count + 1, std::memory_order_release);
    return 0;
}

int crRegisterThread(unsigned flags)
{
    std::string error;
    {
        // The lock covers only the install check; the stack is per thread, so registering needs no
        // lock.
        std::lock_guard lock(g_apiLock);
        if (!g_installed)
            return fail(std::string("crRegisterThread") + kNotInstalled);
    }
    // flags is checked after the install check, so an uninstalled reporter reports that first.
    if (flags != 0)
        return fail("crRegisterThread: unknown flags " + std::to_string(flags) + "; only 0 is accepted.");
    if (!registerCurrentThread(error))
        return fail("crRegisterThread: " + error + ".");
    return 0;
}

int crUnregisterThread()
{
    // Takes no lock and needs no install, since it touches only the calling thread's own stack.
    if (!unregisterCurrentThread())
        return fail("crUnregisterThread: this thread is not registered.");
    return 0;
}

int crUninstall()
{
    std::lock_guard lock(g_apiLock);
    if (!g_installed)
        return fail(std::string("crUninstall") + kNotInstalled);
    // Handlers go first, so no crash reads the settings while they are being forgotten. Only the
    // calling thread's stack is removed; other registered threads keep theirs.
    removeCrashHandlers();
    unregisterCurrentThread();
    forgetSettings(reporterState());
    g_installed = false;
    return 0;
}
