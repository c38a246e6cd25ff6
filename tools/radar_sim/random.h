#pragma once
// Small seeded generator (splitmix64) with its own uniform mapping, so a seed gives the same
// scenario whatever standard library the simulator and its tests are built with.

#include <cstdint>

namespace radar_sim {

class Random {
public:
    explicit Random(std::uint64_t seed) : m_state(seed) {}

    std::uint64_t next()
    {
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    // Uniform in [low, high).
    double uniform(double low, double high)
    {
        const double unit = static_cast<double>(next() >> 11) * 0x1.0p-53;
        return low + (high - low) * unit;
    }

    // Uniform in 0 … count − 1 (count > 0).
    std::uint32_t below(std::uint32_t count) { return static_cast<std::uint32_t>(next() % count); }

private:
    std::uint64_t m_state;
};

// A separate stream per (seed, a, b): changing the number of sensors or objects simulated
// leaves every other stream as it was.
inline std::uint64_t streamSeed(std::uint64_t seed, std::uint64_t a, std::uint64_t b)
{
    Random mix(seed ^ (a * 0xD1B54A32D192ED03ull) ^ (b * 0x8CB92BA72F3D8DD7ull));
    return mix.next();
}

} // namespace radar_sim
