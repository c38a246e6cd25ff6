// ui_send_bench: a worker thread sends N pieces of work to the UI thread one after another (as the
// processing thread sends the displays a cycle) while the UI thread runs its event loop; each round
// trip is timed from the send to its return.
//
// Usage: ui_send_bench [N]   (default 20000)
// Prints: round_trip_us_p50, round_trip_us_p99, round_trip_us_max, safety_poll_us (the interval at
// which a sender that nobody wakes looks again), ratio_safety_poll_to_p99.

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "test_tool/views/send_to_ui.h"

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::max(100, std::atoi(argv[1])) : 20000;
    QCoreApplication app(argc, argv);
    const std::atomic<bool> run{true};
    std::vector<double> microseconds;
    microseconds.reserve(static_cast<std::size_t>(count));
    int failed = 0;
    std::thread worker([&] {
        int served = 0;
        for (int i = 0; i < count; ++i) {
            const auto start = std::chrono::steady_clock::now();
            if (!sendToUi([&served] { ++served; }, run))
                ++failed;
            microseconds.push_back(
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        }
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    QCoreApplication::exec();
    worker.join();

    std::sort(microseconds.begin(), microseconds.end());
    const auto at = [&](double p) { return microseconds[static_cast<std::size_t>(p * (microseconds.size() - 1))]; };
    constexpr double kSafetyPollUs = 20'000;
    std::printf("sends: %d\n", count);
    std::printf("round_trip_us_p50: %.1f\n", at(0.5));
    std::printf("round_trip_us_p99: %.1f\n", at(0.99));
    std::printf("round_trip_us_max: %.1f\n", microseconds.back());
    std::printf("safety_poll_us: %.0f\n", kSafetyPollUs);
    std::printf("ratio_safety_poll_to_p99: %.0f\n", kSafetyPollUs / at(0.99));
    std::printf("failed_sends: %d\n", failed);
    return failed == 0 ? 0 : 1;
}
