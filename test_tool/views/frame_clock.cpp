#include "test_tool/views/frame_clock.h"

#include <algorithm>

FrameClock& FrameClock::instance()
{
    static FrameClock* clock = new FrameClock; // never destroyed: no timer outlives the event loop's end
    return *clock;
}

FrameClock::FrameClock()
{
    m_timer.setInterval(kPeriodMs);
    m_timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
    m_marked.reserve(16);
    m_refreshing.reserve(16);
}

void FrameClock::mark(FrameClient& client)
{
    if (isMarked(client))
        return;
    m_marked.push_back(&client);
    if (!m_timer.isActive())
        m_timer.start();
}

void FrameClock::cancel(FrameClient& client)
{
    std::erase(m_marked, &client);
    std::replace(m_refreshing.begin(), m_refreshing.end(), &client, static_cast<FrameClient*>(nullptr));
}

bool FrameClock::isMarked(const FrameClient& client) const
{
    return std::find(m_marked.begin(), m_marked.end(), &client) != m_marked.end();
}

void FrameClock::tickNow()
{
    tick();
}

void FrameClock::tick()
{
    // A tick with nothing to do stops the timer: no wake-ups while nothing changes.
    if (m_marked.empty()) {
        m_timer.stop();
        return;
    }
    // Marks made while refreshing belong to the next tick; a client that goes meanwhile is skipped.
    m_refreshing.swap(m_marked);
    for (std::size_t i = 0; i < m_refreshing.size(); ++i)
        if (FrameClient* client = m_refreshing[i])
            client->refreshNow();
    m_refreshing.clear();
}
