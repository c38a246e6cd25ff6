#include "canl2/replay_log.h"

#include "canl2/canl2.h"
#include "canl2/text_fields.h"
#include "canlog/log_bytes.h"
#include "platform/std_streams.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

namespace canl2 {
namespace {

int resultOf(const canlog::LogFrame& frame)
{
    if (frame.extended)
        return frame.remote ? kExtRemote : kExtData;
    return frame.remote ? kStdRemote : kStdData;
}

// The log's text from `offset` on: a plain file read there with pread, a compressed or binary one
// made from its start with the first `offset` bytes of its text read and dropped.
std::unique_ptr<canlog::ByteSource> bytesFrom(const ReplayFile& file, std::uint64_t offset)
{
    if (file.plain)
        return std::make_unique<canlog::DescriptorSource>(file.fd.get(), offset);
    canlog::LogBytes bytes;
    std::string error;
    if (!canlog::openLogBytes(std::make_unique<canlog::DescriptorSource>(file.fd.get(), 0), bytes, error))
        return std::make_unique<canlog::DescriptorSource>(file.fd.get(), 0); // the reader says what it finds
    std::vector<char> dropped(64 * 1024);
    while (offset > 0) {
        const ssize_t got =
            bytes.bytes->read(dropped.data(), static_cast<std::size_t>(std::min<std::uint64_t>(offset, dropped.size())));
        if (got <= 0)
            break; // the reader meets the end or the failure again where it reads on
        offset -= static_cast<std::uint64_t>(got);
    }
    return std::move(bytes.bytes);
}

// How far the open looks for the first frame: what tells the file apart from other data, and no
// further, so that the open of any log is quick.
constexpr std::uint64_t kProbeBytes = 2 * kMaxLogLineBytes;

} // namespace

std::shared_ptr<const ReplayFile> openReplayFile(const std::string& path, std::string& error,
                                                 const std::string& interfaceName)
{
    auto file = std::make_shared<ReplayFile>();
    file->path = path;
    // Non-blocking: a FIFO without a writer would hold the open until one came.
    file->fd.reset(platform::aboveStandardStreams(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)));
    if (!file->fd) {
        error = path + ": cannot open: " + std::strerror(errno);
        return nullptr;
    }
    struct stat info {};
    if (::fstat(file->fd.get(), &info) != 0) {
        error = path + ": cannot read: " + std::strerror(errno);
        return nullptr;
    }
    if (!S_ISREG(info.st_mode)) {
        error = path + ": is " + std::string(fileKindOf(info.st_mode)) + ", not a log file";
        return nullptr;
    }
    ::fcntl(file->fd.get(), F_SETFL, ::fcntl(file->fd.get(), F_GETFL) & ~O_NONBLOCK);
    file->size = static_cast<std::uint64_t>(info.st_size);
    file->interfaceName = interfaceName;
    char start[canlog::kLogMagicBytes] = {};
    const ssize_t got = ::pread(file->fd.get(), start, sizeof start, 0);
    file->plain = !canlog::needsDecoding(std::string_view(start, got > 0 ? static_cast<std::size_t>(got) : 0));

    const std::unique_ptr<canlog::ByteSource> source = bytesFrom(*file, 0);
    canlog::LogReader reader(*source, static_cast<std::int64_t>(file->size));
    for (;;) {
        const canlog::ReadResult result = reader.next();
        if (result == canlog::ReadResult::Failed || result == canlog::ReadResult::NotALog) {
            error = path + ": " + reader.problem();
            return nullptr;
        }
        if (result == canlog::ReadResult::Entry || result == canlog::ReadResult::End
            || reader.bytesRead() > kProbeBytes)
            return file;
    }
}

ReplayStream::ReplayStream(std::shared_ptr<const ReplayFile> file, const StreamPoint& from, ProblemHandler onProblem)
    : m_file(std::move(file)), m_source(bytesFrom(*m_file, from.read.offset)),
      m_reader(*m_source, from.read, static_cast<std::int64_t>(m_file->size)), m_onProblem(std::move(onProblem)),
      m_point(from)
{
}

std::uint64_t ReplayStream::skippedLines() const
{
    const canlog::LogCounts& counts = m_reader.counts();
    return counts.canFdFrames + counts.errorFrames + counts.otherEvents;
}

ReplayStream::Next ReplayStream::next(ReplayFrame& frame)
{
    for (;;) {
        const canlog::ReadResult result = m_reader.next();
        switch (result) {
        case canlog::ReadResult::End:
            return Next::End;
        case canlog::ReadResult::Failed:
        case canlog::ReadResult::NotALog:
            m_problem = m_file->path + ": " + m_reader.problem();
            return Next::Failed;
        case canlog::ReadResult::Malformed:
            ++m_badLines;
            if (m_onProblem)
                m_onProblem(m_reader.problemLine(), m_reader.problem());
            continue;
        case canlog::ReadResult::Entry:
            break;
        }
        const canlog::LogEntry& entry = m_reader.entry();
        if (!m_file->interfaceName.empty() && entry.interface != m_file->interfaceName)
            continue;
        m_pointOfLast = m_point;
        m_pointOfLast.read = m_reader.entryPoint();
        if (!m_point.firstKnown) {
            m_point.firstKnown = true;
            m_point.firstMicros = entry.microseconds;
            m_pointOfLast.firstKnown = true;
            m_pointOfLast.firstMicros = entry.microseconds;
        }
        // A log keeps its file order; a stamp that goes back in time is held at the one before.
        frame.time = std::max(m_point.lastTime, entry.microseconds - m_point.firstMicros);
        frame.result = resultOf(entry.frame);
        frame.frame = Frame{};
        frame.frame.id = entry.frame.id;
        frame.frame.extended = entry.frame.extended;
        frame.frame.remote = entry.frame.remote;
        frame.frame.dlc = entry.frame.length;
        if (!entry.frame.remote)
            frame.frame.data = entry.frame.data;
        m_point.lastTime = frame.time;
        ++m_point.frameIndex;
        return Next::Frame;
    }
}

} // namespace canl2
