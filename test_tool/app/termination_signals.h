#pragma once
// SIGINT, SIGTERM and SIGHUP close the main window the ordinary way, so that a Test Tool stopped
// from a terminal or a script still stops its threads and finishes its log.

class QWidget;

// Call once, on the user-interface thread, with the window whose close ends the program.
void closeOnTerminationSignals(QWidget& mainWindow);
