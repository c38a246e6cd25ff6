/*
 * Builds a sparse index of a replay log on a thread of its own. The first frame of each block of
 * kFramesPerCheckpoint frames gets a checkpoint holding the stream point and time it can be read
 * from. Once the block is read, a table of the block's standard data identifiers (count before the
 * block, count in it, place of the last one) is appended. Readers wait on m_grown under m_mutex
 * until the index reaches what they ask for or is complete. Identifier questions inside one block
 * are answered by rereading that block from the disk, and the last such scan is cached.
 */
#include "canl2/replay_index.h"

#include "canl2/canl2.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace canl2 {
namespace {

// One counter slot per 11-bit standard identifier, 0 … 0x7FF.
constexpr std::size_t kStandardIds = 0x800;
// Bad lines told one by one on standard error; the rest are counted in one line at the end.
constexpr std::uint64_t kProblemsTold = 20;

} // namespace

ReplayIndex::ReplayIndex(std::shared_ptr<const ReplayFile> file) : m_file(std::move(file))
{
    // If the thread cannot start, the index is marked complete so that no waiter blocks forever,
    // and the failure is recorded.
    if (m_thread.start("replay-index", [this] { run(); }) != 0) {
        // Without a thread of its own the index is built by nobody: say so, the log still plays.
        std::lock_guard lock(m_mutex);
        m_progress.complete = true;
        m_progress.failure = "cannot start the index thread";
    }
}

ReplayIndex::~ReplayIndex()
{
    // run() checks this flag before each frame, so the join waits at most for one read.
    m_stop.store(true);
    m_thread.join();
}

void ReplayIndex::run()
{
    const std::string path = m_file->path;
    std::uint64_t told = 0;
    // Every bad line counts in told, but only the first kProblemsTold are printed.
    ReplayStream stream(m_file, {}, [&](long line, const std::string& what) {
        if (told++ < kProblemsTold)
            std::fprintf(stderr, "replay: %s:%ld: %s (line skipped)\n", path.c_str(), line, what.c_str());
    });
    // Per identifier: in the block being read, and before it.
    std::array<std::uint16_t, kStandardIds> countIn{};
    // The place within the current block of the identifier's latest occurrence.
    std::array<std::uint16_t, kStandardIds> last{};
    std::array<std::uint32_t, kStandardIds> countBefore{};
    // Identifiers met in the current block, in the order first met. They are sorted on close so
    // that find() can binary-search the table.
    std::vector<std::uint16_t> seen;
    std::int64_t lastTime = 0;

    const auto closeBlock = [&](bool complete, std::string failure) {
        std::vector<IdInBlock> table;
        table.reserve(seen.size());
        std::sort(seen.begin(), seen.end());
        for (std::uint16_t id : seen) {
            table.push_back({countBefore[id], id, countIn[id], last[id]});
            countBefore[id] += countIn[id];
            countIn[id] = 0;
        }
        seen.clear();
        std::lock_guard lock(m_mutex);
        // The table is added only when a checkpoint has opened its block. A log with no frames has
        // none, so it gets no table.
        if (m_blocks.size() < m_checkpoints.size())
            m_blocks.push_back(std::move(table));
        // While incomplete, only closed blocks count: after three closes, 3 ×
        // kFramesPerCheckpoint. At the end it is the exact frame total.
        m_progress.frames = complete ? stream.nextIndex() : m_blocks.size() * kFramesPerCheckpoint;
        // At a block close this is the time of the block's last frame, because the frame that
        // triggers the close has not yet updated lastTime.
        m_progress.duration = lastTime;
        m_progress.bytes = stream.bytesRead();
        m_progress.badLines = stream.badLines();
        m_progress.skippedLines = stream.skippedLines();
        m_progress.complete = complete;
        m_progress.failure = std::move(failure);
        // Wakes every waiter so that each re-checks its own condition.
        m_grown.notify_all();
    };

    ReplayFrame frame;
    for (;;) {
        if (m_stop.load(std::memory_order_relaxed))
            return;
        const ReplayStream::Next next = stream.next(frame);
        if (next != ReplayStream::Next::Frame) {
            // For example, 25 bad lines print 20 one by one and then "5 more lines skipped".
            if (told > kProblemsTold)
                std::fprintf(stderr, "replay: %s: %llu more lines skipped\n", path.c_str(),
                             static_cast<unsigned long long>(told - kProblemsTold));
            // A normal end and a read failure both mark the index complete; only a failure carries
            // a problem text.
            closeBlock(true, next == ReplayStream::Next::Failed ? stream.problem() : std::string());
            return;
        }
        const std::size_t index = stream.nextIndex() - 1;
        const std::size_t place = index % kFramesPerCheckpoint;
        // The first frame of a new block closes the previous block's table before adding its own
        // checkpoint. m_blocks therefore trails m_checkpoints by at most one.
        if (place == 0) {
            if (index > 0)
                closeBlock(false, {});
            std::lock_guard lock(m_mutex);
            // pointOfLast is where this frame starts in the stream, so reading from it yields this
            // frame first.
            m_checkpoints.push_back({stream.pointOfLast(), frame.time});
        }
        lastTime = frame.time;
        // Only plain standard data frames count. Remote, extended and acknowledged ones do not.
        if (frame.result == kStdData && frame.frame.id < kStandardIds) {
            const auto id = static_cast<std::uint16_t>(frame.frame.id);
            if (countIn[id]++ == 0)
                seen.push_back(id);
            last[id] = static_cast<std::uint16_t>(place);
        }
    }
}

ReplayIndexProgress ReplayIndex::progress() const
{
    std::lock_guard lock(m_mutex);
    return m_progress;
}

// Returns once the index is complete even if reached() is still false, so callers clamp what they
// look up.
template <typename Reached>
void ReplayIndex::waitUntil(std::unique_lock<std::mutex>& lock, Reached reached) const
{
    m_grown.wait(lock, [&] { return m_progress.complete || reached(); });
}

void ReplayIndex::waitUntilComplete() const
{
    std::unique_lock lock(m_mutex);
    waitUntil(lock, [] { return false; });
}

// The caller holds m_mutex. A block past the last checkpoint also reads from the file's start.
StreamPoint ReplayIndex::startOf(std::size_t block) const
{
    // The first block is read from the file's start, with whatever precedes its first frame.
    return block == 0 || block >= m_checkpoints.size() ? StreamPoint{} : m_checkpoints[block].point;
}

StreamPoint ReplayIndex::pointBeforeTime(std::int64_t logTime) const
{
    std::unique_lock lock(m_mutex);
    // Waits for at least one table and for indexed time to reach logTime.
    waitUntil(lock, [&] { return m_blocks.size() > 0 && m_progress.duration >= logTime; });
    // The last checkpoint before logTime: the first frame at or after it comes later.
    const auto after = std::lower_bound(m_checkpoints.begin(), m_checkpoints.end(), logTime,
                                        [](const Checkpoint& point, std::int64_t time) { return point.time < time; });
    // A logTime at or before the first checkpoint reads from the file's start.
    return after == m_checkpoints.begin() ? StreamPoint{} : startOf(static_cast<std::size_t>(after - m_checkpoints.begin()) - 1);
}

StreamPoint ReplayIndex::pointBeforeFrame(std::size_t index) const
{
    std::unique_lock lock(m_mutex);
    const std::size_t block = index / kFramesPerCheckpoint;
    waitUntil(lock, [&] { return m_checkpoints.size() > block; });
    // Clamped to the last checkpoint when the log ends earlier. With no checkpoint at all, it
    // reads from the file's start.
    return startOf(std::min(block, m_checkpoints.empty() ? 0 : m_checkpoints.size() - 1));
}

// The caller holds m_mutex. The binary search relies on the table being sorted by identifier.
const ReplayIndex::IdInBlock* ReplayIndex::find(std::size_t block, std::uint32_t id) const
{
    const auto& table = m_blocks[block];
    const auto found = std::lower_bound(table.begin(), table.end(), id,
                                        [](const IdInBlock& entry, std::uint32_t wanted) { return entry.id < wanted; });
    return found != table.end() && found->id == id ? &*found : nullptr;
}

std::vector<ReplayIndex::Occurrence> ReplayIndex::scan(std::size_t block, std::uint32_t id) const
{
    // m_scanMutex serialises disk scans and guards the one-entry cache, while m_mutex is held only
    // to read the checkpoint.
    std::lock_guard scanLock(m_scanMutex);
    if (m_lastScan.block == block && m_lastScan.id == id)
        return m_lastScan.occurrences;
    StreamPoint from;
    {
        std::lock_guard lock(m_mutex);
        from = startOf(block);
    }
    ReplayStream stream(m_file, from);
    const std::size_t first = block * kFramesPerCheckpoint;
    std::vector<Occurrence> occurrences;
    ReplayFrame frame;
    // Stops at the next block's first frame or at the log's end. Frames before the block's first
    // are read but skipped.
    while (stream.nextIndex() < first + kFramesPerCheckpoint && stream.next(frame) == ReplayStream::Next::Frame) {
        const std::size_t index = stream.nextIndex() - 1;
        if (index >= first && frame.result == kStdData && frame.frame.id == id)
            occurrences.push_back({static_cast<std::uint16_t>(index - first), frame.time});
    }
    m_lastScan = {id, block, occurrences};
    return occurrences;
}

// Counts the identifier's standard data frames before frame index, using block totals and, within
// the block, one scan.
std::size_t ReplayIndex::countOfId(std::uint32_t id, std::size_t index) const
{
    std::size_t block;
    std::size_t counted = 0; // before the block
    const IdInBlock* inBlock;
    {
        std::unique_lock lock(m_mutex);
        // Waits for the table of the block holding index. When the log ends sooner, the wait ends
        // there and the block is clamped to the last one.
        waitUntil(lock, [&] { return m_blocks.size() > index / kFramesPerCheckpoint; });
        if (m_blocks.empty())
            return 0;
        block = std::min(index / kFramesPerCheckpoint, m_blocks.size() - 1);
        inBlock = find(block, id);
        // Absent from this block: the count is everything up to the nearest earlier block that has
        // the identifier. For example, countBefore 4 and countIn 3 there give 7.
        if (!inBlock) {
            for (std::size_t earlier = block; earlier-- > 0;) {
                if (const IdInBlock* entry = find(earlier, id))
                    return entry->countBefore + entry->countIn;
            }
            return 0;
        }
        counted = inBlock->countBefore;
        // An index past the end of the log counts the block's whole share.
        if (index >= (block + 1) * kFramesPerCheckpoint)
            return counted + inBlock->countIn;
    }
    // Otherwise the scan runs outside m_mutex, counting occurrences at places before the index's
    // place. With occurrences at places 2, 7 and 9 and place 7, it adds 1.
    const std::size_t place = index - block * kFramesPerCheckpoint;
    const auto occurrences = scan(block, id);
    return counted + static_cast<std::size_t>(std::count_if(occurrences.begin(), occurrences.end(),
                                                            [&](const Occurrence& o) { return o.place < place; }));
}

std::optional<std::size_t> ReplayIndex::lastOfIdAtOrBefore(std::uint32_t id, std::int64_t logTime) const
{
    std::size_t block;
    {
        std::unique_lock lock(m_mutex);
        // Strictly greater, so every frame stamped at logTime is indexed before the search.
        waitUntil(lock, [&] { return !m_blocks.empty() && m_progress.duration > logTime; });
        // The last checkpoint at or before logTime: the blocks after it start later.
        const auto after = std::upper_bound(m_checkpoints.begin(), m_checkpoints.end(), logTime,
                                            [](std::int64_t time, const Checkpoint& point) { return time < point.time; });
        // logTime lies before the log's first frame, so no frame can qualify.
        if (after == m_checkpoints.begin())
            return std::nullopt;
        // Clamped to blocks that already have a table.
        block = std::min(static_cast<std::size_t>(after - m_checkpoints.begin()) - 1, m_blocks.size() - 1);
        if (find(block, id)) {
            // The scan reads the disk, so the lock is released for it. The newest occurrence at or
            // before logTime wins, and the lock is taken again if none is found.
            lock.unlock();
            const auto occurrences = scan(block, id);
            for (auto o = occurrences.rbegin(); o != occurrences.rend(); ++o) {
                if (o->time <= logTime)
                    return block * kFramesPerCheckpoint + o->place;
            }
            lock.lock();
        }
        // Every frame of an earlier block comes before this block's checkpoint, so the nearest
        // earlier block holding the identifier gives its last place.
        for (std::size_t earlier = block; earlier-- > 0;) {
            if (const IdInBlock* entry = find(earlier, id))
                return earlier * kFramesPerCheckpoint + entry->last;
        }
    }
    return std::nullopt;
}

} // namespace canl2
