/*
 * Gathers the platform choice and the display variables into DisplaySettings, then checks them.
 * missingDisplay takes the chosen platform list and tries it entry by entry through
 * platformCanShowWindows, stopping at the first entry that can show windows. It returns an empty
 * string when some entry can show windows, else a one-line reason.
 */
#include "test_tool/app/display_check.h"

#include <cstdlib>
#include <string_view>

namespace {

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    // An unset variable becomes an empty string, so "unset" and "set but empty" are treated the
    // same by every check below.
    return value != nullptr ? value : "";
}

// One entry of a platform list, with its plugin options (":option=value") dropped.
bool platformCanShowWindows(std::string_view platform, const DisplaySettings& settings)
{
    // For example, "xcb:foo=1" becomes "xcb". Without a colon, find gives npos and substr keeps
    // the whole entry.
    platform = platform.substr(0, platform.find(':'));
    if (platform == "xcb")
        return !settings.display.empty() || !settings.displayArgument.empty();
    // A prefix match, so variants such as "wayland-egl" also need WAYLAND_DISPLAY.
    if (platform.starts_with("wayland"))
        return !settings.waylandDisplay.empty();
    // offscreen, minimal, vnc, eglfs, linuxfb ...: none of them waits for a display server.
    return !platform.empty();
}

} // namespace

DisplaySettings displaySettingsFromEnvironment(std::string platformArgument, std::string displayArgument)
{
    return DisplaySettings{std::move(platformArgument), std::move(displayArgument), environment("QT_QPA_PLATFORM"),
                           environment("DISPLAY"), environment("WAYLAND_DISPLAY")};
}

std::string missingDisplay(const DisplaySettings& settings)
{
    // The argument wins even when QT_QPA_PLATFORM is set; only an absent argument falls back to
    // the environment.
    const std::string& chosen = !settings.platformArgument.empty() ? settings.platformArgument : settings.qpaPlatform;
    if (chosen.empty()) {
        // With no platform named, the desktop default could be X11 or Wayland, so any one display
        // source is enough.
        if (!settings.display.empty() || !settings.displayArgument.empty() || !settings.waylandDisplay.empty())
            return {};
        return "no display: neither DISPLAY nor WAYLAND_DISPLAY is set (QT_QPA_PLATFORM=offscreen runs without a screen)";
    }
    std::string_view list = chosen;
    while (true) {
        const std::size_t semicolon = list.find(';');
        // On the last entry, semicolon is npos and substr takes the rest. For "wayland;xcb" with
        // only DISPLAY set, "wayland" fails, then "xcb" passes and the result is empty. An empty
        // entry, as in "xcb;", is never accepted.
        if (platformCanShowWindows(list.substr(0, semicolon), settings))
            return {};
        if (semicolon == std::string_view::npos)
            break;
        // Skips the entry just tried and its semicolon. The loop ends only through the return
        // above or the break on the last entry.
        list.remove_prefix(semicolon + 1);
    }
    return "no display for the platform '" + chosen + "': DISPLAY (xcb) or WAYLAND_DISPLAY (wayland) is not set";
}
