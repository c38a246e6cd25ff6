#pragma once
// SidChangeRun: one SidChange carried out on the acquisition's live channel: the watch on before the
// boot-code command goes out (once), the watched frames and the clock fed to the judgement at each
// poll, the watch off at the end, and every step in the Test Tool's log:
//   [Info] SID change: sensor 0x310 → SID 5: boot-code command sent on 0x150: 05 00 00 00 00 00 00 FF
//   [Info] SID change: sensor 0x310 → SID 5: Handshake OK; waiting for the sensor's reset
//   [Info] SID change: sensor 0x310 → SID 5: OK: … (or [Error] …: FAILED: …)
// UI thread only; the acquisition outlives it.

#include "test_tool/can/sid_change.h"

class CanAcquisition;

class SidChangeRun {
public:
    SidChangeRun(CanAcquisition& acquisition, SidChangePlan plan);
    // A change still under way is cancelled (and logged so).
    ~SidChangeRun();
    SidChangeRun(const SidChangeRun&) = delete;
    SidChangeRun& operator=(const SidChangeRun&) = delete;

    // Sends the command; false when it could not be sent (the change has failed with the reason).
    bool start();
    // Feeds what was watched since the last poll and the time now.
    void poll();
    void cancel();
    const SidChange& change() const { return m_change; }

private:
    void endIfFinished();

    CanAcquisition& m_acquisition;
    SidChange m_change;
    bool m_resetPromptLogged = false;
    bool m_ended = false; // the watch is off and the result logged
};
