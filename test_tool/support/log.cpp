/*
 * Keeps one process-wide log stream that is opened, written and closed only under GetLogLock(), so
 * lines from several threads never interleave. WriteLog keeps nothing until OpenLog succeeds, and
 * CloseLogAfterCrash is the one path that gives up rather than wait for the lock.
 */
#include "test_tool/support/log.h"

#include <chrono>
#include <ctime>
#include <fstream>

namespace {

std::ofstream& logStream()
{
    // One stream for the whole process, made on the first call; it stays closed until OpenLog
    // opens it.
    static std::ofstream stream;
    return stream;
}

std::string localTimeText()
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    if (!localtime_r(&now, &local))
        return {};
    char text[128];
    // strftime returns 0 when the text does not fit in 128 bytes, which gives an empty time.
    const std::size_t n = std::strftime(text, sizeof text, "%c", &local);
    return std::string(text, n);
}

} // namespace

std::mutex& GetLogLock()
{
    static std::mutex* lock = new std::mutex; // outlives every thread that may still log at exit
    return *lock;
}

void WriteLog(std::string message)
{
    const std::string time = localTimeText(); // taken before the lock, as the writers' order may differ
    std::lock_guard guard(GetLogLock());
    std::ofstream& stream = logStream();
    if (!stream.is_open())
        return;
    stream << '[' << time << "] " << message << '\n';
    stream.flush();
}

bool OpenLog(const std::string& path)
{
    std::lock_guard guard(GetLogLock());
    std::ofstream& stream = logStream();
    if (stream.is_open())
        stream.close();
    // Clears the error flags left by an earlier failed open or close, so the new open starts from
    // a good state.
    stream.clear();
    stream.open(path, std::ios::out | std::ios::trunc);
    if (!stream.is_open()) {
        stream.setstate(std::ios::failbit);
        return false;
    }
    return true;
}

namespace {

void closeLocked()
{
    std::ofstream& stream = logStream();
    if (!stream.is_open())
        return;
    stream.flush();
    stream.close();
    if (stream.fail())
        stream.setstate(std::ios::failbit);
}

} // namespace

void CloseLog()
{
    std::lock_guard guard(GetLogLock());
    closeLocked();
}

void CloseLogAfterCrash()
{
    std::mutex& lock = GetLogLock();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    // Polls about every millisecond; after a second without the lock it returns and leaves the log
    // open.
    while (!lock.try_lock()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return;
        timespec pause{0, 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    closeLocked();
    lock.unlock();
}
