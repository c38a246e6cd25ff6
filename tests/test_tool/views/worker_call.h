#pragma once
// Calls something on a worker thread while this (the UI) thread runs its event loop, as the
// processing thread calls into the windows while the UI thread serves them.

#include <QEventLoop>
#include <QMetaObject>
#include <QTimer>

#include <thread>

// Runs `call` on a thread of its own until it returns; returns its result.
template <class Call>
bool callFromWorker(Call call)
{
    bool result = false;
    QEventLoop loop;
    QTimer::singleShot(60000, &loop, &QEventLoop::quit); // hang guard only
    std::thread worker([&] {
        result = call();
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    return result;
}
