#pragma once
// The CSV rows of kelvanore-decode, formatted and written on a second thread while the log is
// read and parsed on the first: the two halves of the work cost about the same, so a long log is
// decoded in about half the time. Rows leave in the order they came; at most kBatchesInFlight
// batches wait, so memory stays bounded whatever the log's length. A short log (less than one
// batch) is formatted on the caller's thread, with no thread started.

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "canlog/log_frame.h"

class TextBuffer;

class RowFormatter {
public:
    explicit RowFormatter(std::FILE* out);
    ~RowFormatter(); // finish()es
    RowFormatter(const RowFormatter&) = delete;
    RowFormatter& operator=(const RowFormatter&) = delete;

    // One radar record's row: the entry's time and interface as they are, its frame decoded.
    void add(const canlog::LogEntry& entry, int cycle);
    // Everything added is written to `out` (not flushed) when this returns.
    void finish();

    static constexpr std::size_t kBatchRows = 16 * 1024;
    static constexpr std::size_t kBatchesInFlight = 4;

private:
    static constexpr std::uint32_t kSameInterface = UINT32_MAX; // the interface of the row before
    struct Row {
        canlog::LogFrame frame;
        int cycle;
        std::uint32_t timeLength;
        std::uint32_t interfaceLength; // or kSameInterface
    };
    struct Batch {
        std::vector<Row> rows;
        std::string texts;         // each row's time, then its interface unless it is the same
        std::string lastInterface; // the filling thread's: the last one in texts
        void clear()
        {
            rows.clear();
            texts.clear();
            lastInterface.clear();
        }
    };

    void submit();
    void formatLoop();
    void format(const Batch& batch);

    std::FILE* m_out;
    std::unique_ptr<TextBuffer> m_text; // the formatting thread's, once it runs
    std::unique_ptr<Batch> m_filling;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::unique_ptr<Batch>> m_full;  // in order, for the formatting thread
    std::vector<std::unique_ptr<Batch>> m_free; // formatted, to be filled again
    bool m_finishing = false;
    std::thread m_thread;
};
