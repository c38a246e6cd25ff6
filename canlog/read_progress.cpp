/*
 * Draws and clears the single progress line. Redraws are throttled twice, first by update()'s call
 * count and then by time. m_drawnWidth records what is on screen, so the next draw or clear can
 * blank it.
 */
#include "canlog/read_progress.h"

#include <algorithm>

#include <unistd.h>

#include "canlog/log_reader.h"

namespace canlog {

namespace {

using namespace std::chrono_literals;

constexpr auto kFirstDraw = 300ms; // short readings show nothing
constexpr auto kDrawEvery = 200ms;

} // namespace

ReadProgress::ReadProgress(std::FILE* stream, std::string name, bool force)
    : m_name(std::move(name)), m_start(Clock::now()), m_nextDraw(m_start + kFirstDraw)
{
    // With no terminal and no force, m_stream stays null, and update() and clear() then do
    // nothing.
    if (stream && (force || ::isatty(::fileno(stream)) == 1))
        m_stream = stream;
}

ReadProgress::~ReadProgress()
{
    clear();
}

void ReadProgress::redraw(const LogReader& reader)
{
    const auto now = Clock::now();
    // Nothing is drawn until kFirstDraw after construction, and after that at most once per
    // kDrawEvery.
    if (now < m_nextDraw)
        return;
    m_nextDraw = now + kDrawEvery;
    const double seconds = std::chrono::duration<double>(now - m_start).count();
    const double linesPerSecond = seconds > 0 ? static_cast<double>(reader.counts().lines) / seconds : 0;
    char text[256];
    int used;
    // A total size of 0 means the size is unknown, so megabytes read are shown instead of a share;
    // the share is capped at 100.
    if (reader.totalBytes() > 0) {
        const double percent = 100.0 * static_cast<double>(reader.bytesRead()) / static_cast<double>(reader.totalBytes());
        used = std::snprintf(text, sizeof text, "%s: %.0f%% read, %.0f lines/s", m_name.c_str(),
                             percent > 100 ? 100.0 : percent, linesPerSecond);
    } else {
        used = std::snprintf(text, sizeof text, "%s: %.1f MB read, %.0f lines/s", m_name.c_str(),
                             static_cast<double>(reader.bytesRead()) / 1e6, linesPerSecond);
    }
    // used is negative on a formatting error and may exceed the buffer; width is what was actually
    // put there.
    const std::size_t width = used < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(used), sizeof text - 1);
    // Blanks over what a longer line before left.
    std::fprintf(m_stream, "\r%s%*s", text, static_cast<int>(m_drawnWidth > width ? m_drawnWidth - width : 0), "");
    std::fflush(m_stream);
    m_drawnWidth = width;
}

void ReadProgress::clear()
{
    if (!m_stream || m_drawnWidth == 0)
        return;
    // Writes spaces over the drawn width and then returns to the line start, so later output
    // begins at column 0.
    std::fprintf(m_stream, "\r%*s\r", static_cast<int>(m_drawnWidth), "");
    std::fflush(m_stream);
    m_drawnWidth = 0;
}

} // namespace canlog
