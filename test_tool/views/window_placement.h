#pragma once
// Where a window beside the main window's strip opens: just left of the strip, in the first free spot
// scanning from the strip outwards (top to bottom in each column), so that the tables and the other
// windows sit one above the other and side by side, none covering another, all on the screen. Where
// the screen has no free spot left, the window goes where it covers least of the others, on the screen.

#include <QPoint>
#include <QRect>
#include <QSize>

#include <vector>

class QWidget;

// The top-left corner for a window of `size` (decorations included) on `screen`, left of `strip`,
// away from the `taken` rectangles.
QPoint freeSpotLeftOf(const QRect& screen, const QRect& strip, const QSize& size, const std::vector<QRect>& taken);

// Moves `window` (not shown yet, or shown for the first time) to its free spot beside `mainWindow`,
// away from the other visible top-level windows, on the main window's screen.
void placeBeside(QWidget& window, const QWidget& mainWindow);
