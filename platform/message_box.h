#pragma once
// Operator message boxes with one OK button. Console programs get standard error;
// the Test Tool routes them to a real dialog, tests to a recorder.

#include <functional>
#include <string>

namespace platform {

using MessageBoxHandler = std::function<void(const std::string& caption, const std::string& text)>;

// Shows the box and returns when the operator has confirmed it.
void showMessageBox(const std::string& caption, const std::string& text);

// Replaces the handler; an empty handler restores the standard-error default.
// Returns the previous handler.
MessageBoxHandler setMessageBoxHandler(MessageBoxHandler handler);

} // namespace platform
