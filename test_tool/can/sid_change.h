#pragma once
// SidChange: one guided change of a sensor's SID, followed on the bus from the command to the sensor's
// return on its new block. Fed with the frames of a FrameWatch and with the time; sends nothing itself
// (the caller sends command() once and says when with sent()). No Qt, no threads.
//
// Steps:
//   Ready -> sent() -> AwaitingHandshake: the first handshake frame 0x226 after the send is checked
//            with the sensors' key table, pattern and checksum; none within kHandshakeWait fails.
//   -> AwaitingReset: the engineer power-cycles the sensor. Done when a cycle start has come on the
//            new block and none on the old block for 3 of the sensor's periods (for a sensor that
//            keeps its SID: when its block fell silent for 3 periods and then came back). Fails at
//            the time limit with what the bus shows: still on the old block, never came back, or
//            back on another block.
//   Done, Failed and Cancelled are final.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/boot_code_command.h"
#include "radar/sensor_health.h"
#include "test_tool/can/frame_watch.h"

struct SidChangePlan {
    int currentSid = 1;                         // 1 ... 9
    int newSid = 1;                             // 1 ... 9
    std::chrono::milliseconds period{50};       // the sensor's cycle period
    std::chrono::milliseconds limit{60000};     // from the handshake to giving up on the reset
    std::vector<int> otherSidsHeard;            // sensors heard on other blocks when it started
};

class SidChange {
public:
    using Clock = std::chrono::steady_clock;
    enum class Step { Ready, AwaitingHandshake, AwaitingReset, Done, Failed, Cancelled };
    static constexpr std::chrono::milliseconds kHandshakeWait{1000};
    static constexpr int kSilentPeriods = 3;

    explicit SidChange(SidChangePlan plan);

    const SidChangePlan& plan() const { return m_plan; }
    BootCodeCommand command() const { return bootCodeCommand(m_plan.currentSid, static_cast<std::uint8_t>(m_plan.newSid)); }
    // Every identifier the watch must keep: the handshake and the nine cycle starts.
    static std::vector<std::uint32_t> watchedIds();

    // The command went out at `at`.
    void sent(Clock::time_point at);
    // The send failed: the change ends here with `why`.
    void sendFailed(const std::string& why);
    void observe(const WatchedFrame& frame);
    // Time has come to `now`: the waits end here.
    void tick(Clock::time_point now);
    void cancel();

    Step step() const { return m_step; }
    bool finished() const { return m_step == Step::Done || m_step == Step::Failed || m_step == Step::Cancelled; }
    // "Handshake OK", or why it failed; empty before the handshake step ended.
    const std::string& handshakeText() const { return m_handshake; }
    bool handshakeOk() const { return m_handshakeOk; }
    // Why it failed or was cancelled; empty otherwise.
    const std::string& failure() const { return m_failure; }
    // Since the handshake (the reset wait's clock), at the last tick or frame.
    std::chrono::milliseconds waitedForReset() const;
    // "sensor 0x310 → SID 5"
    std::string subject() const;
    // The one-line result: "SID change: sensor 0x310 → SID 5: OK: …" or "…: FAILED: …".
    std::string resultLine() const;

private:
    void checkHandshake(const WatchedFrame& frame);
    void observeCycleStart(int sid, Clock::time_point at);
    void fail(std::string why);
    void finishIfMoved(Clock::time_point now);
    std::chrono::milliseconds silence() const { return kSilentPeriods * m_plan.period; }

    SidChangePlan m_plan;
    Step m_step = Step::Ready;
    std::string m_handshake;
    bool m_handshakeOk = false;
    std::string m_failure;
    Clock::time_point m_sentAt;
    Clock::time_point m_resetWaitFrom; // the handshake's arrival
    Clock::time_point m_latest;        // the latest time told
    Clock::time_point m_lastOnOld;     // the last cycle start on the old block
    bool m_seenOnNew = false;
    bool m_wentSilent = false;         // a sensor keeping its SID: its block fell silent
    std::vector<int> m_newBlocks;      // blocks heard after the handshake that were silent before
};

const char* stepText(SidChange::Step step);

// "0x350": the cycle start of SID `sid`, as the tools name a sensor's block.
std::string blockName(int sid);

// A sensor counts as heard now while Sensor Health has a verdict for it other than "silent" and its
// cycles come.
bool heardNow(const SensorHealthRow& row);

// Why a change of sensor `currentSid` (0: none chosen) to `newSid` must not start now; empty when it
// may. `targetRemoved`: the engineer said the sensor now on `newSid` will be removed.
std::string sidChangeRefusal(const std::array<SensorHealthRow, kSensorCount>& rows, int currentSid, int newSid,
                             bool targetRemoved, bool replay);

// The period to judge a sensor's silence by: Sensor Health's median period, else one from its cycles
// per second, else 100 ms.
std::chrono::milliseconds periodOf(const SensorHealthRow& row);
// The sensors heard now other than `except`.
std::vector<int> sidsHeardBut(const std::array<SensorHealthRow, kSensorCount>& rows, int except);
