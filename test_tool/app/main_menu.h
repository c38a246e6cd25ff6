#pragma once
// The main frame's menu (menu resource 128): popups, item texts and command identifiers.

#include <vector>

class QAction;
class QMenu;
class QMenuBar;

// Fills `bar` with the popups and items. Every item is a QAction whose data() is its command
// identifier; the returned list holds the popups in menu order.
std::vector<QMenu*> buildMainMenu(QMenuBar& bar);

// The command identifier an action carries; 0 for a separator or a foreign action.
unsigned commandIdOf(const QAction& action);
