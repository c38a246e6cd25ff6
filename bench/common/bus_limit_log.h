#pragma once
// A long candump -l log made at bench time: nine sensors, eight object messages each per cycle,
// back to back at the bus limit (9009 frames/s), with data bytes that change from frame to frame.

#include <cstdint>
#include <string>

inline constexpr double kBusLimitFramesPerSecond = 9009.0;

// Writes `frames` lines to `path`; false with errno when the file cannot be written.
bool writeBusLimitLog(const std::string& path, std::uint64_t frames);

// Resident memory of this process now and its peak, in MiB.
double residentMiB();
double peakResidentMiB();
