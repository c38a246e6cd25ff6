#pragma once
// Takes fuzz input apart: small choices from the front, the rest as payload. Ends quietly with
// zeros, so every input is a valid run.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <span>

class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : m_rest(data, size) {}

    std::uint8_t byte()
    {
        if (m_rest.empty())
            return 0;
        const std::uint8_t value = m_rest.front();
        m_rest = m_rest.subspan(1);
        return value;
    }
    std::uint16_t word() { return static_cast<std::uint16_t>(byte() | byte() << 8); }
    // Up to `count` bytes; fewer at the end of the input.
    std::span<const std::uint8_t> bytes(std::size_t count)
    {
        const std::size_t taken = count < m_rest.size() ? count : m_rest.size();
        const std::span<const std::uint8_t> part = m_rest.first(taken);
        m_rest = m_rest.subspan(taken);
        return part;
    }
    bool empty() const { return m_rest.empty(); }

private:
    std::span<const std::uint8_t> m_rest;
};

// A broken invariant is a finding: report it and abort so the fuzzer keeps the input.
#define FUZZ_CHECK(condition)                                                                   \
    do {                                                                                        \
        if (!(condition)) {                                                                     \
            std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                       \
        }                                                                                       \
    } while (0)
