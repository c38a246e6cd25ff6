#pragma once
// Waiting in tests: for what another thread or process brings about, never for time. The limit is a
// hang guard only: a test that reaches it has failed.

#include <functional>
#include <string>
#include <vector>

// How long any wait of the suite gives a condition before the test fails.
inline constexpr int kHangGuardMs = 60000;

// Polls `condition` every millisecond; false when it still does not hold after `timeoutMs`.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = kHangGuardMs);

// True when `expected` appears in `lines` in this order (other lines may come between).
bool appearsInOrder(const std::vector<std::string>& lines, const std::vector<std::string>& expected);
