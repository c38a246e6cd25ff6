#include "canl2/replay_log.h"

#include "canl2/canl2.h"
#include "canlog/candump_line.h"
#include "canlog/log_lines.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

namespace canl2 {
namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// "seconds.fraction" in microseconds; the fraction is cut or padded to six digits.
std::optional<std::int64_t> microsecondsOf(std::string_view time)
{
    const auto point = time.find('.');
    if (point == std::string_view::npos || point == 0 || point > 12)
        return std::nullopt;
    std::int64_t seconds = 0;
    for (const char c : time.substr(0, point))
        seconds = seconds * 10 + (c - '0');
    std::int64_t fraction = 0;
    std::size_t digits = 0;
    for (const char c : time.substr(point + 1)) {
        if (digits == 6)
            break;
        fraction = fraction * 10 + (c - '0');
        ++digits;
    }
    for (; digits < 6; ++digits)
        fraction *= 10;
    return seconds * 1'000'000 + fraction;
}

void report(ReplayLog& log, std::size_t lineNumber, const std::string& what)
{
    ++log.badLines;
    if (log.problems.size() < ReplayLog::kMaxProblemsKept)
        log.problems.push_back(log.path + ":" + std::to_string(lineNumber) + ": " + what);
}

} // namespace

bool loadReplayLog(const std::string& path, ReplayLog& log, std::string& error)
{
    log = ReplayLog{};
    log.path = path;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "re"));
    if (!file) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    LogLineReader lines(file.get());
    std::size_t lineNumber = 0;
    std::optional<std::int64_t> first;
    std::int64_t previous = 0;
    for (;;) {
        const LogLine status = lines.next();
        if (status == LogLine::End)
            break;
        if (status == LogLine::Failed) {
            error = path + ": " + std::strerror(lines.error());
            return false;
        }
        ++lineNumber;
        if (status == LogLine::TooLong) {
            report(log, lineNumber, LogLineReader::tooLongText());
            continue;
        }
        const CandumpLine parsed = parseCandumpLine(lines.line());
        if (parsed.kind == CandumpLineKind::Malformed) {
            report(log, lineNumber, parsed.error);
            continue;
        }
        if (parsed.kind != CandumpLineKind::StandardDataFrame) {
            if (!parsed.time.empty())
                ++log.skippedLines;
            continue;
        }
        const auto stamp = microsecondsOf(parsed.time);
        if (!stamp) {
            report(log, lineNumber, "time stamp out of range");
            continue;
        }
        if (!first)
            first = *stamp;
        // A log keeps its file order; a stamp that goes back in time is held at the one before.
        const std::int64_t time = std::max(previous, *stamp - *first);
        previous = time;
        ReplayFrame frame;
        frame.time = time;
        frame.result = kStdData;
        frame.frame.id = parsed.record.id;
        frame.frame.dlc = static_cast<std::uint8_t>(parsed.record.dataLength);
        std::memcpy(frame.frame.data.data(), parsed.record.data, 8);
        log.frames.push_back(frame);
    }
    return true;
}

} // namespace canl2
