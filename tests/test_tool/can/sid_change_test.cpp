// The guided SID change's judgement, fed with what a watch would hand it: the handshake check, the
// wait for the reset, and each way it can end.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "protocol/handshake.h"
#include "test_tool/can/sid_change.h"

namespace {

using namespace std::chrono_literals;
using Clock = SidChange::Clock;

// Every frame and tick below is placed relative to this send instant; the 100 s margin keeps the
// earliest history at -500 ms well after the clock's zero.
const Clock::time_point kSent = Clock::time_point{} + 100s;

// Builds an 8-byte frame stamped `ms` after the send; a negative `ms` puts it before the send.
WatchedFrame frameAt(std::uint32_t id, int ms, std::array<std::uint8_t, 8> data = {})
{
    WatchedFrame frame;
    frame.id = id;
    frame.dataLength = 8;
    frame.data = data;
    frame.at = kSent + std::chrono::milliseconds(ms);
    return frame;
}

// Cycle starts of `sid` every 50 ms in [fromMs, toMs).
void addCycles(std::vector<WatchedFrame>& frames, int sid, int fromMs, int toMs)
{
    // For example, addCycles(f, 1, 10, 800) adds frames at 10, 60, …, 760 ms: sixteen cycle
    // starts, none at 800.
    for (int ms = fromMs; ms < toMs; ms += 50)
        frames.push_back(frameAt(cycleStartId(sid), ms));
}

// Which handshake reply the case injects at 10 ms; None injects nothing.
enum class Answer { Ok, BadChecksum, WrongAnswer, None };

struct ChangeCase {
    const char* name;
    int from, to;
    Answer answer;
    // Cycle starts after the handshake (at 10 ms): {sid, from ms, to ms}
    std::vector<std::array<int, 3>> cycles;
    // Ticks run every 100 ms up to and including this value, unless the change finishes first.
    int endMs; // the last tick
    SidChange::Step expected;
    const char* text; // in the failure or the result line
};

// Lets gtest print a failing case by its name rather than as raw bytes.
void PrintTo(const ChangeCase& c, std::ostream* os)
{
    *os << c.name;
}

class SidChangeCases : public testing::TestWithParam<ChangeCase> {};

TEST_P(SidChangeCases, EndsAsTheBusShows)
{
    const ChangeCase& c = GetParam();
    SidChangePlan plan;
    plan.currentSid = c.from;
    plan.newSid = c.to;
    plan.period = 50ms;
    plan.limit = 3s;
    plan.otherSidsHeard = {7};
    SidChange change(plan);
    change.sent(kSent);

    std::vector<WatchedFrame> frames;
    // History before the handshake: the old SID cycles from 500 ms before the send up to the
    // handshake.
    addCycles(frames, c.from, -500, 10);
    addCycles(frames, 7, -480, c.endMs); // a neighbour that goes on throughout
    auto answer = makeHandshakeAnswer(4);
    if (c.answer == Answer::BadChecksum)
        answer[0] ^= 0x01;
    if (c.answer == Answer::WrongAnswer) {
        // Flips a bit in the reply's content, then recomputes byte 0 so the checksum passes and
        // only the content is wrong.
        answer[5] ^= 0x10;
        std::uint8_t bytes[8];
        std::copy(answer.begin(), answer.end(), bytes);
        answer[0] = sensorChecksum(kHandshakeId, bytes);
    }
    if (c.answer != Answer::None)
        frames.push_back(frameAt(kHandshakeId, 10, answer));
    for (const auto& [sid, fromMs, toMs] : c.cycles)
        addCycles(frames, sid, fromMs, toMs);
    // stable_sort keeps frames with equal times in the order they were added.
    std::stable_sort(frames.begin(), frames.end(), [](const WatchedFrame& a, const WatchedFrame& b) { return a.at < b.at; });

    // As the dialog does: what was taken, then the clock, every 100 ms.
    auto next = frames.begin();
    // Each 100 ms step hands over every frame stamped at or before that moment, then ticks. In
    // "Moved", SID 5's first cycle start at 1200 ms is observed and ticked at 1200, which gives
    // the "after 1.2 s" in the result line.
    for (int ms = 0; ms <= c.endMs && !change.finished(); ms += 100) {
        for (; next != frames.end() && next->at <= kSent + std::chrono::milliseconds(ms); ++next)
            change.observe(*next);
        change.tick(kSent + std::chrono::milliseconds(ms));
    }
    EXPECT_EQ(change.step(), c.expected) << change.resultLine();
    // Only a fragment of the result line is checked, so one case can pin the full wording while
    // the others check just the reason.
    EXPECT_NE(change.resultLine().find(c.text), std::string::npos) << change.resultLine();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SidChangeCases,
    testing::Values(
        ChangeCase{"Moved", 1, 5, Answer::Ok, {{1, 10, 800}, {5, 1200, 3000}}, 3000, SidChange::Step::Done,
                   "SID change: sensor 0x310 → SID 5: OK: Handshake OK, on 0x350 after 1.2 s, nothing more on 0x310"},
        ChangeCase{"KeepsItsSidAndComesBack", 2, 2, Answer::Ok, {{2, 10, 500}, {2, 900, 3000}}, 3000,
                   SidChange::Step::Done, "OK: Handshake OK, on 0x320"},
        ChangeCase{"NoAnswer", 1, 5, Answer::None, {{1, 10, 3000}}, 3000, SidChange::Step::Failed, "no answer within 1 s"},
        ChangeCase{"BadChecksum", 1, 5, Answer::BadChecksum, {}, 3000, SidChange::Step::Failed, "FAILED: bad checksum"},
        ChangeCase{"WrongAnswer", 1, 5, Answer::WrongAnswer, {}, 3000, SidChange::Step::Failed,
                   "wrong answer: answer byte 3"},
        ChangeCase{"NeverReset", 1, 5, Answer::Ok, {{1, 10, 4000}}, 4000, SidChange::Step::Failed,
                   "still on the old block 0x310 after"},
        ChangeCase{"NeverCameBack", 1, 5, Answer::Ok, {{1, 10, 400}}, 4000, SidChange::Step::Failed,
                   "never came back: nothing on 0x350"},
        ChangeCase{"CameBackElsewhere", 1, 5, Answer::Ok, {{1, 10, 400}, {3, 900, 4000}}, 4000,
                   SidChange::Step::Failed, "came back on another block: 0x330, not 0x350"},
        ChangeCase{"OldBlockGoesOn", 1, 5, Answer::Ok, {{1, 10, 4000}, {5, 900, 4000}}, 4000, SidChange::Step::Failed,
                   "heard on both 0x310 and 0x350"},
        ChangeCase{"KeepsItsSidButNeverReset", 2, 2, Answer::Ok, {{2, 10, 4000}}, 4000, SidChange::Step::Failed,
                   "the sensor was not reset"}),
    [](const testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

// Only the SIDs are set; period, limit and neighbours keep the plan's defaults.
SidChangePlan plan3to5()
{
    SidChangePlan plan;
    plan.currentSid = 3;
    plan.newSid = 5;
    return plan;
}

TEST(SidChange, SendsTheConfigurationToolsCommandAndCancelsOrFailsOnce)
{
    SidChange change(plan3to5());
    EXPECT_EQ(change.command().id, 0x152u);
    // The new SID goes in byte 0 and 0xFF in byte 7, with zeros between.
    EXPECT_EQ(change.command().data, (std::array<std::uint8_t, 8>{5, 0, 0, 0, 0, 0, 0, 0xFF}));

    // A failed send ends the change at once; the later sent() must not restart it.
    change.sendFailed("the bus is off");
    EXPECT_EQ(change.step(), SidChange::Step::Failed);
    EXPECT_EQ(change.resultLine(), "SID change: sensor 0x330 → SID 5: FAILED: not sent: the bus is off");
    change.sent(kSent); // nothing goes on after the end
    EXPECT_EQ(change.step(), SidChange::Step::Failed);

    SidChange cancelled(plan3to5());
    cancelled.sent(kSent);
    // Cancelling while the handshake is still awaited ends as Cancelled, with that phase named in
    // the line.
    cancelled.cancel();
    EXPECT_EQ(cancelled.step(), SidChange::Step::Cancelled);
    EXPECT_NE(cancelled.resultLine().find("cancelled while waiting for the handshake"), std::string::npos);
    // A handshake before the send belongs to someone else's command.
    SidChange early(plan3to5());
    early.sent(kSent);
    // Stamped 5 ms before the send, so the change ignores it and keeps waiting.
    early.observe(frameAt(kHandshakeId, -5, makeHandshakeAnswer(1)));
    EXPECT_EQ(early.step(), SidChange::Step::AwaitingHandshake);
}

} // namespace
