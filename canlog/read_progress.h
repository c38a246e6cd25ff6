#pragma once
// Progress of a long log reading, on a terminal only: one line, rewritten in place with '\r'
// ("input.log: 42% read, 183000 lines/s"), at most a few times a second, and cleared at the end.
// On anything that is not a terminal it writes nothing at all, so scripts and pipes see the
// program's own output only.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace canlog {

class LogReader;

class ReadProgress {
public:
    // Shows progress on `stream` when it is a terminal (or when `force`, for tests).
    ReadProgress(std::FILE* stream, std::string name, bool force = false);
    ~ReadProgress();
    ReadProgress(const ReadProgress&) = delete;
    ReadProgress& operator=(const ReadProgress&) = delete;

    bool shown() const { return m_stream != nullptr; }
    // Call after each line; cheap when nothing is to be drawn.
    void update(const LogReader& reader)
    {
        if (m_stream && ++m_calls % kCallsPerClockLook == 0)
            redraw(reader);
    }
    // Takes the line away, e.g. before a message goes to the same terminal (the next update draws
    // it again) and at the end.
    void clear();

private:
    static constexpr unsigned kCallsPerClockLook = 256;
    using Clock = std::chrono::steady_clock;

    void redraw(const LogReader& reader);

    std::FILE* m_stream = nullptr;
    std::string m_name;
    unsigned m_calls = 0;
    std::size_t m_drawnWidth = 0;
    Clock::time_point m_start;
    Clock::time_point m_nextDraw;
};

} // namespace canlog
