#pragma once
// A sparse seek index of a replay log, built on a thread of its own while the log plays.
//
// Every kFramesPerCheckpoint frames the index keeps where that frame's line starts and the
// reading state there (about 100 bytes), and for each block of frames between two checkpoints a
// table of the standard identifiers in it: how many came before the block, how many are in it and
// where the last one is (12 bytes an identifier). A seek reads from the checkpoint before its
// target, at most one block of lines; "the n-th frame of this identifier" is answered from the
// tables and, within one block, by reading that block (the last block read is kept per query).
//
// Memory grows with the log's length by the checkpoints (a one-hour log at the bus limit, 32
// million frames, has 8,000 of them: under 1 MB) and with the identifiers per block (a bus of 100
// identifiers adds 10 MB to that log); nothing holds frames.
//
// Queries wait until the index has reached what they ask about (the index reads at the disk's
// speed, far ahead of any playing); progress() says how far it reaches, for a program that would
// rather not wait.

#include "canl2/replay_log.h"
#include "platform/thread.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace canl2 {

inline constexpr std::size_t kFramesPerCheckpoint = 4096;

struct ReplayIndexProgress {
    std::size_t frames = 0;     // indexed so far
    std::int64_t duration = 0;  // log time of the last frame indexed
    std::uint64_t bytes = 0;    // of the file read by the index
    bool complete = false;      // every frame of the log is indexed (or reading failed: failure says why)
    std::uint64_t badLines = 0;
    std::uint64_t skippedLines = 0;
    std::string failure;
};

class ReplayIndex {
public:
    // Starts indexing at once; bad lines are reported on standard error as they are met.
    explicit ReplayIndex(std::shared_ptr<const ReplayFile> file);
    ~ReplayIndex(); // stops the indexing and waits for its thread (at most one frame's reading)
    ReplayIndex(const ReplayIndex&) = delete;
    ReplayIndex& operator=(const ReplayIndex&) = delete;

    const std::shared_ptr<const ReplayFile>& file() const { return m_file; }
    ReplayIndexProgress progress() const;
    // Blocks until the index is complete; for tests and benches.
    void waitUntilComplete() const;

    // Where to read from to meet the first frame at or after logTime (a point at or before it).
    StreamPoint pointBeforeTime(std::int64_t logTime) const;
    // Where to read from to meet frame `index` (a point at or before it).
    StreamPoint pointBeforeFrame(std::size_t index) const;
    // Standard data frames of identifier `id` before frame `index`.
    std::size_t countOfId(std::uint32_t id, std::size_t index) const;
    // Index of the last standard data frame of identifier `id` at or before logTime.
    std::optional<std::size_t> lastOfIdAtOrBefore(std::uint32_t id, std::int64_t logTime) const;

private:
    struct IdInBlock {
        std::uint32_t countBefore; // of this identifier before the block
        std::uint16_t id;
        std::uint16_t countIn;
        std::uint16_t last; // the last one's place in the block
    };
    struct Checkpoint {
        StreamPoint point;
        std::int64_t time = 0; // of the frame there
    };
    struct Occurrence {
        std::uint16_t place; // in the block
        std::int64_t time;
    };
    struct BlockScan {
        std::uint32_t id = 0;
        std::size_t block = SIZE_MAX;
        std::vector<Occurrence> occurrences;
    };

    void run();
    template <typename Reached>
    void waitUntil(std::unique_lock<std::mutex>& lock, Reached reached) const;
    const IdInBlock* find(std::size_t block, std::uint32_t id) const; // under m_mutex
    // The block's frames of `id`; read from the file, or the last one read.
    std::vector<Occurrence> scan(std::size_t block, std::uint32_t id) const;
    StreamPoint startOf(std::size_t block) const; // under m_mutex

    const std::shared_ptr<const ReplayFile> m_file;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_grown;
    std::vector<Checkpoint> m_checkpoints;          // one a block
    std::vector<std::vector<IdInBlock>> m_blocks;   // of the blocks read whole, sorted by id
    ReplayIndexProgress m_progress;
    mutable std::mutex m_scanMutex;
    mutable BlockScan m_lastScan;
    std::atomic<bool> m_stop{false};
    platform::Thread m_thread;
};

} // namespace canl2
