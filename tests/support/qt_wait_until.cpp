#include "qt_wait_until.h"

#include <QEventLoop>
#include <QTimer>

#include <chrono>

bool waitUntilPumping(const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // Sleeps in the event loop rather than spinning: the program's threads need the cores.
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}
