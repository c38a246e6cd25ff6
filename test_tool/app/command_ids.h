#pragma once
// Command identifiers of the Test Tool's menu (menu resource 128). Handlers are matched by these
// numbers, so they stay as the menu has always carried them: "Sensor 0x380" is 31781, not 32781.

#include <array>

inline constexpr unsigned ID_APP_EXIT = 57665;  // framework's exit: closes the main window
inline constexpr unsigned ID_APP_ABOUT = 57664; // framework's About
inline constexpr unsigned ID_VIEW_TARGETLIST = 32773;
inline constexpr unsigned ID_VIEW_SUMTABLE = 32785;
// The View menu's health, history and radar-view items (identifiers of our own, beyond the menu's).
inline constexpr unsigned ID_VIEW_SENSOR_HEALTH = 32790;
inline constexpr unsigned ID_VIEW_OBJECT_HISTORY = 32791;
inline constexpr unsigned ID_VIEW_TRAILS = 32792;
inline constexpr unsigned ID_VIEW_ZOOM_TO_FIT = 32793;
inline constexpr unsigned ID_VIEW_DEFAULT_SCALE = 32794;
inline constexpr unsigned ID_VIEW_ARRAY = 32795;
inline constexpr unsigned ID_SENSOR_REFRESH = 2780;
inline constexpr unsigned ID_TOOLS_CONFIGURATION = 311;
// Tools menu: the guided SID change and the commissioning of an array.
inline constexpr unsigned ID_TOOLS_CHANGE_SENSOR_ID = 32810;
inline constexpr unsigned ID_TOOLS_COMMISSION_ARRAY = 32811;
// File menu: recording and replay.
inline constexpr unsigned ID_FILE_OPEN_RECORDING = 32800;
inline constexpr unsigned ID_FILE_LIVE = 32801;
inline constexpr unsigned ID_FILE_START_RECORDING = 32802;
inline constexpr unsigned ID_FILE_STOP_RECORDING = 32803;
inline constexpr unsigned ID_FILE_SHOW_RECORDINGS = 32804;
inline constexpr unsigned ID_FILE_OPEN_ARRAY = 32805;

// "Sensor 0x310" ... "Sensor 0x390": index n - 1 holds the identifier of sensor n.
inline constexpr std::array<unsigned, 9> kSensorCommandIds{
    32774, 32775, 32776, 32777, 32778, 32779, 32780, 31781, 32782};

// Sensor number 1 ... 9 selected by a command identifier; 0 when it is no sensor item.
constexpr int sensorOfCommand(unsigned id)
{
    for (int index = 0; index < static_cast<int>(kSensorCommandIds.size()); ++index) {
        if (kSensorCommandIds[index] == id)
            return index + 1;
    }
    return 0;
}

// Identifier of the main frame's launch-watch timer.
inline constexpr int kLaunchTimerId = 0;
