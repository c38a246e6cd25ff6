#pragma once
// The Test Tool's message boxes: every platform::showMessageBox becomes a QMessageBox with an OK
// button, owned by the active window.

// Routes the platform's message boxes to Qt. Call once the Qt application object exists.
void installQtMessageBoxes();
