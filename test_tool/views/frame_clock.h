#pragma once
// The windows' one refresh clock: work that changes what is on screen (a repaint, table cells, the
// status bar) is done at most once per tick, about 30 a second (every other refresh of a 60 Hz
// screen: as often as anybody reads changing figures, at half the cost), however many notices came
// in between. A
// window that has something to show marks itself; at the next tick every marked window refreshes
// once. The timer runs only while windows are marked, so an idle Test Tool spends nothing on it.
//
// UI thread only. A client must unmark itself (cancel) before it goes.

#include <QObject>
#include <QTimer>

#include <chrono>
#include <vector>

class FrameClient {
public:
    virtual ~FrameClient() = default;
    // Called at a tick, once for each mark since the last tick.
    virtual void refreshNow() = 0;
};

class FrameClock {
public:
    static constexpr int kPeriodMs = 33; // about 30 refreshes a second at most

    // The UI thread's clock; made on first use.
    static FrameClock& instance();

    // `client` refreshes at the next tick (once however often it is marked).
    void mark(FrameClient& client);
    // `client` is going: forget its mark.
    void cancel(FrameClient& client);
    bool isMarked(const FrameClient& client) const;

    // Runs the tick now (tests, and whoever must show everything at once, e.g. before a picture).
    void tickNow();

private:
    FrameClock();
    void tick();

    QTimer m_timer;
    std::vector<FrameClient*> m_marked;   // capacity kept: marking never allocates after warm-up
    std::vector<FrameClient*> m_refreshing;
};

// Pacing for a window that shows its first change at once and later ones at the clock's rate: a
// change more than one period after the last refresh is shown now, one sooner waits for the tick.
class RefreshPacer {
public:
    using Clock = std::chrono::steady_clock;
    // True when the change may be shown now; the caller then refreshes and calls refreshed().
    bool mayRefreshNow() const { return Clock::now() - m_lastRefresh >= std::chrono::milliseconds(FrameClock::kPeriodMs); }
    void refreshed() { m_lastRefresh = Clock::now(); }

private:
    Clock::time_point m_lastRefresh{};
};
