#pragma once
// Whether the Test Tool will find a screen for its windows, judged before Qt is started the way Qt
// picks its platform plugin: the -platform argument, else QT_QPA_PLATFORM, else the default of
// the desktop (X11, or Wayland). A list "a;b" is tried in order, as Qt does. Without a display
// Qt would abort with a message about plugins; the Test Tool says what is missing instead.

#include <string>

struct DisplaySettings {
    std::string platformArgument; // -platform NAME, empty when not given
    std::string displayArgument;  // -display NAME (X11), empty when not given
    std::string qpaPlatform;      // QT_QPA_PLATFORM
    std::string display;          // DISPLAY
    std::string waylandDisplay;   // WAYLAND_DISPLAY
};

// The settings of this process's environment with the given arguments.
DisplaySettings displaySettingsFromEnvironment(std::string platformArgument, std::string displayArgument);

// Empty when some platform to be tried can show windows (offscreen counts: it needs no screen);
// else what is missing, in one line without the program's name.
std::string missingDisplay(const DisplaySettings& settings);
