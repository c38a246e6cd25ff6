#pragma once
// What the status bar's traffic pane shows and the log says of loss: frames per second through the
// reader and frames lost at any stage (dropped by the channel's FIFO, lost on the bus before the
// FIFO, dropped by the reader for want of batch memory). Loss is never silent: the first loss of a
// run is logged at once, and the close logs a summary.
//
// The counters are those of the acquisition running now; each restart of the CAN side begins them at
// zero, so the totals of ended acquisitions are kept here. No Qt, no threads: the caller samples.

#include <cstdint>
#include <string>

struct TrafficCounters {
    std::uint64_t framesStored = 0;  // frames the reader stored for decoding
    std::uint64_t fifoDropped = 0;   // results the channel's FIFO had no room for
    std::uint64_t busLost = 0;       // frames lost before they reached the FIFO
    std::uint64_t readerDropped = 0; // frames the reader had no batch memory for

    std::uint64_t lost() const { return fifoDropped + busLost + readerDropped; }
};

class TrafficStatus {
public:
    // A sample of the running acquisition's counters taken `seconds` after the previous one (the
    // first sample's rate is counted from zero). True when it brings the first loss of the run:
    // the caller then logs firstLossLine().
    bool sample(const TrafficCounters& now, double seconds);
    // The acquisition whose counters were sampled has ended; `last` are its final counters.
    void acquisitionEnded(const TrafficCounters& last);

    // "Frames/s: 1440  Lost: 0"
    std::string paneText() const;
    std::string firstLossLine() const;
    // Where the frames counted as lost went missing: "Lost on the bus: 0, in the channel's FIFO: 0,
    // for want of batch memory: 0".
    std::string lossDetails() const;
    // The close's line: frames stored, frames lost and where.
    std::string summaryLine() const;

    TrafficCounters totals() const;
    double framesPerSecond() const { return m_framesPerSecond; }

private:
    TrafficCounters m_ended;   // sums of the acquisitions that have ended
    TrafficCounters m_current; // the running acquisition's latest sample
    double m_framesPerSecond = 0;
    bool m_lossSeen = false;
};
