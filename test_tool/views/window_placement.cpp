#include "test_tool/views/window_placement.h"

#include <QApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <functional>

QPoint freeSpotLeftOf(const QRect& screen, const QRect& strip, const QSize& size, const std::vector<QRect>& taken)
{
    // Columns end at the strip or at a window's left edge; rows start at the top or under a window.
    std::vector<int> rights{strip.left()};
    std::vector<int> tops{screen.top()};
    for (const QRect& rect : taken) {
        rights.push_back(rect.left());
        tops.push_back(rect.bottom() + 1);
    }
    std::sort(rights.begin(), rights.end(), std::greater<>());
    std::sort(tops.begin(), tops.end());
    // The screen's own edges too, for when nothing is free: then the spot covering least.
    rights.push_back(screen.left() + size.width());
    tops.push_back(screen.bottom() + 1 - size.height());
    QPoint best(std::max(screen.left(), strip.left() - size.width()), screen.top());
    long long bestCovered = -1;
    for (const int right : rights) {
        if (right > strip.left())
            continue;
        for (const int top : tops) {
            const QRect candidate(QPoint(right - size.width(), top), size);
            if (!screen.contains(candidate))
                continue;
            long long covered = 0;
            for (const QRect& rect : taken) {
                const QRect overlap = rect.intersected(candidate);
                covered += static_cast<long long>(overlap.width()) * overlap.height();
            }
            if (covered == 0)
                return candidate.topLeft();
            if (bestCovered < 0 || covered < bestCovered) {
                bestCovered = covered;
                best = candidate.topLeft();
            }
        }
    }
    return best;
}

void placeBeside(QWidget& window, const QWidget& mainWindow)
{
    const QScreen* screen = mainWindow.screen() != nullptr ? mainWindow.screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return;
    std::vector<QRect> taken;
    for (const QWidget* other : QApplication::topLevelWidgets()) {
        if (other != &window && other != &mainWindow && other->isVisible() && other->isWindow())
            taken.push_back(other->frameGeometry());
    }
    // Before the first show the decorations are not known: those of the main window stand for them.
    const QSize decorations = mainWindow.frameGeometry().size() - mainWindow.geometry().size();
    const QPoint corner =
        freeSpotLeftOf(screen->availableGeometry(), mainWindow.frameGeometry(), window.size() + decorations, taken);
    window.move(corner);
}
