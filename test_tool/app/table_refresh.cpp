/*
 * Buffers, between refresh ticks, a copy of the latest frame for each sensor for the summary table
 * and of the latest frame for the detection table, each with a flag saying it waits. Each notice
 * asks FrameClock to tick with mark. refreshNow, run at the tick or called directly, hands each
 * waiting frame to its table and clears the flags. The destructor cancels the mark, so no tick
 * reaches a destroyed object.
 */
#include "test_tool/app/table_refresh.h"

#include <utility>

#include "test_tool/views/sum_list.h"
#include "test_tool/views/target_list.h"

namespace {

void copyOrEmpty(const SensorFrame* source, SensorFrame& destination)
{
    if (source != nullptr)
        copyFrame(*source, destination);
    else
        emptyFrame(destination);
}

} // namespace

TableRefresh::TableRefresh(std::function<CSumList*()> summaryTable, std::function<CTargetList*()> detectionTable)
    : m_summaryTable(std::move(summaryTable)), m_detectionTable(std::move(detectionTable))
{
}

TableRefresh::~TableRefresh()
{
    FrameClock::instance().cancel(*this);
}

void TableRefresh::summaryNotice(std::uint32_t id, const SensorFrame* frame)
{
    // Sensor N is kept at index N - 1; an id of no valid sensor is dropped before it could index
    // out of range.
    const int sensor = sensorOfId(id);
    if (!isValidSensor(sensor))
        return;
    // A later notice for the same sensor overwrites the earlier copy, so only the latest reaches
    // the table.
    copyOrEmpty(frame, m_summaryFrames[sensor - 1]);
    m_summaryIds[sensor - 1] = id;
    m_summaryWaiting.set(sensor - 1);
    FrameClock::instance().mark(*this);
}

void TableRefresh::detectionNotice(std::uint32_t id, const SensorFrame* frame)
{
    copyOrEmpty(frame, m_detectionFrame);
    m_detectionId = id;
    m_detectionWaiting = true;
    FrameClock::instance().mark(*this);
}

void TableRefresh::discardSummary()
{
    m_summaryWaiting.reset();
}

void TableRefresh::discardDetection()
{
    m_detectionWaiting = false;
}

void TableRefresh::refreshNow()
{
    if (m_summaryWaiting.any()) {
        // When the summary table is closed, the waiting frames are still cleared and so dropped.
        if (CSumList* table = m_summaryTable()) {
            for (int index = 0; index < kSensorCount; ++index)
                if (m_summaryWaiting.test(index))
                    table->OnTargetUpdate(m_summaryIds[index], &m_summaryFrames[index]);
        }
        m_summaryWaiting.reset();
    }
    // std::exchange reads the flag and clears it in one step.
    if (std::exchange(m_detectionWaiting, false)) {
        if (CTargetList* table = m_detectionTable())
            table->OnTargetUpdate(m_detectionId, &m_detectionFrame);
    }
}
