/*
 * Polls a condition against a steady-clock deadline, and checks that expected lines form a
 * subsequence of the given ones.
 */
#include "wait_until.h"

#include <chrono>
#include <thread>

bool waitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool appearsInOrder(const std::vector<std::string>& lines, const std::vector<std::string>& expected)
{
    std::size_t next = 0;
    for (const std::string& line : lines) {
        // Matching is greedy: expected {a,b} in lines {a,x,b} moves next to 2, equal to the size,
        // so the result is true.
        if (next < expected.size() && line == expected[next])
            ++next;
    }
    return next == expected.size();
}
