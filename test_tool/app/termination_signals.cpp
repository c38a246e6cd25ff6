/*
 * Uses a pipe to carry signals to the UI thread: the handler writes one byte, and a socket
 * notifier on the UI thread drains the pipe and closes the window. A second call returns at once
 * because the pipe is already open. If pipe2 fails, no handler is installed.
 */
#include "test_tool/app/termination_signals.h"

#include <QPointer>
#include <QSocketNotifier>
#include <QWidget>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Written by the signal handler, read on the user-interface thread: the handler may do no more
// than write one byte.
int g_signalPipe[2] = {-1, -1};

void onTerminationSignal(int)
{
    const char byte = 1;
    // The pipe is non-blocking, so a full pipe makes the write fail instead of blocking. A byte
    // already waiting wakes the notifier anyway.
    [[maybe_unused]] const auto written = ::write(g_signalPipe[1], &byte, 1);
}

} // namespace

void closeOnTerminationSignals(QWidget& mainWindow)
{
    if (g_signalPipe[0] != -1 || ::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;

    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &mainWindow);
    QPointer<QWidget> window(&mainWindow);
    QObject::connect(notifier, &QSocketNotifier::activated, &mainWindow, [window] {
        char bytes[16];
        // Draining every byte keeps the notifier from firing again for signals already handled.
        while (::read(g_signalPipe[0], bytes, sizeof bytes) > 0) {
        }
        // The QPointer is null if the window has been destroyed meanwhile.
        if (window)
            window->close();
    });

    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART restarts system calls the signal interrupts instead of failing them with EINTR.
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}
