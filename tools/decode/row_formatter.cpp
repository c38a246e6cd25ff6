/*
 * Rows are gathered on the caller's thread into batches of kBatchRows and, from the first full
 * batch on, handed to a formatting thread that writes them as CSV through the TextBuffer. A log
 * shorter than one batch is formatted by finish() itself. The two threads share the queue of full
 * batches, the pool of emptied ones and the finishing flag, all under one mutex, with one
 * condition variable woken on every change. finish(), also run by the destructor, submits the last
 * partial batch, lets the queue drain and then joins the thread.
 */
#include "tools/decode/row_formatter.h"

#include "radar/decoder.h"
#include "tools/common/log_record.h"
#include "tools/decode/text_buffer.h"

namespace {

// As "%s,%s,0x%03X,%d,%d,%u,%.2f,%.2f,%.2f,%.2f,%.2f,%.2f,%u,%u,%u,%u\n", at a fraction of printf's cost.
void writeRow(TextBuffer& out, std::string_view time, std::string_view interface, const canlog::LogFrame& frame,
              int cycle)
{
    const TargetRecord t = DecodeRecord(canRecordOf(canlog::loggedFrameOf(frame), 0));
    out.beginRow();
    out.text(time);
    out.character(',');
    out.text(interface);
    out.character(',');
    out.hex3(frame.id);
    out.character(',');
    out.integer(sensorOfId(frame.id));
    out.character(',');
    out.integer(cycle);
    out.character(',');
    out.integer(t.objectIndex);
    for (const double value : {t.radius, t.angle, t.x, t.y, t.relativeSpeed, t.signalLevel}) {
        out.character(',');
        out.fixed2(value);
    }
    for (const unsigned value : {unsigned{t.appearanceStatus}, unsigned{t.spareFlag}, unsigned{t.triggerEvent},
                                 unsigned{t.detectionFlag}}) {
        out.character(',');
        out.integer(value);
    }
    out.character('\n');
}

} // namespace

RowFormatter::RowFormatter(std::FILE* out) : m_out(out), m_text(std::make_unique<TextBuffer>(out)), m_filling(std::make_unique<Batch>())
{
    m_filling->rows.reserve(kBatchRows);
}

RowFormatter::~RowFormatter()
{
    finish();
}

void RowFormatter::add(const canlog::LogEntry& entry, int cycle)
{
    Batch& batch = *m_filling;
    // A log's rows mostly share their interface: it is kept once for a run of them.
    const bool sameInterface = !batch.rows.empty() && entry.interface == batch.lastInterface;
    // Each row keeps only lengths into the batch's texts: two rows at "1.000000" and "1.000100" on
    // "can0" leave texts "1.000000can01.000100", with lengths 8 and 4, then 8 and kSameInterface.
    // The first row of a batch always stores its interface, since format() starts each batch with
    // none.
    batch.rows.push_back({entry.frame, cycle, static_cast<std::uint32_t>(entry.time.size()),
                          sameInterface ? kSameInterface : static_cast<std::uint32_t>(entry.interface.size())});
    batch.texts.append(entry.time);
    if (!sameInterface) {
        batch.texts.append(entry.interface);
        batch.lastInterface = entry.interface;
    }
    if (batch.rows.size() == kBatchRows)
        submit();
}

void RowFormatter::submit()
{
    std::unique_lock lock(m_mutex);
    if (!m_thread.joinable())
        m_thread = std::thread([this] { formatLoop(); });
    // Blocks the reading thread while kBatchesInFlight batches already wait, which keeps memory
    // bounded.
    m_changed.wait(lock, [&] { return m_full.size() < kBatchesInFlight; });
    m_full.push_back(std::move(m_filling));
    // Emptied batches are reused with their capacity; a new one is made only while none has come
    // back yet.
    if (!m_free.empty()) {
        m_filling = std::move(m_free.back());
        m_free.pop_back();
    } else {
        m_filling = std::make_unique<Batch>();
        m_filling->rows.reserve(kBatchRows);
    }
    m_changed.notify_all();
}

void RowFormatter::formatLoop()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        // Exits only once finishing is set and the queue is empty, so every submitted batch is
        // written.
        m_changed.wait(lock, [&] { return !m_full.empty() || m_finishing; });
        if (m_full.empty())
            break;
        std::unique_ptr<Batch> batch = std::move(m_full.front());
        m_full.pop_front();
        // Wakes a submit() waiting for room; the formatting below runs unlocked so that filling
        // goes on meanwhile.
        m_changed.notify_all();
        lock.unlock();
        format(*batch);
        batch->clear();
        lock.lock();
        m_free.push_back(std::move(batch));
    }
    lock.unlock();
    m_text->flush();
}

void RowFormatter::format(const Batch& batch)
{
    std::string_view texts = batch.texts;
    std::string_view interface;
    for (const Row& row : batch.rows) {
        const std::string_view time = texts.substr(0, row.timeLength);
        texts.remove_prefix(row.timeLength);
        if (row.interfaceLength != kSameInterface) {
            interface = texts.substr(0, row.interfaceLength);
            texts.remove_prefix(row.interfaceLength);
        }
        writeRow(*m_text, time, interface, row.frame, row.cycle);
    }
}

void RowFormatter::finish()
{
    if (m_thread.joinable()) {
        // The partial batch is queued before the flag is set, so the loop sees it before it can
        // exit.
        if (!m_filling->rows.empty())
            submit();
        {
            std::lock_guard lock(m_mutex);
            m_finishing = true;
            m_changed.notify_all();
        }
        m_thread.join();
    } else {
        format(*m_filling); // a short log: on this thread
        m_text->flush();
    }
    m_filling->clear();
}
