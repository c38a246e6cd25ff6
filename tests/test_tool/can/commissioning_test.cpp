// The commissioning plan as the engineer writes it, the order sensors are connected in, the array
// check's findings and the record's CSV.

#include <gtest/gtest.h>

#include "test_tool/can/commissioning.h"

namespace {

TEST(CommissioningPlan, SidsOrPositionsAreTakenAndMistakesAreNamed)
{
    std::vector<PlanEntry> plan;
    std::string error;
    // A trailing comma adds no entry, and spaces around SIDs are ignored, so three SIDs come out
    // with 3 last.
    ASSERT_TRUE(parseCommissioningPlan("1, 2,3,", plan, error)) << error;
    ASSERT_EQ(plan.size(), 3u);
    EXPECT_EQ(plan[2].sid, 3);
    // The output vector is replaced, not appended to, and the names around '=' are trimmed.
    ASSERT_TRUE(parseCommissioningPlan(" front-left = 4, rear=9", plan, error)) << error;
    EXPECT_EQ(plan[0].position, "front-left");
    EXPECT_EQ(plan[0].sid, 4);
    EXPECT_EQ(plan[1].position, "rear");

    // Each text is paired with a fragment its error must contain; an empty entry between commas,
    // unlike a trailing one, is an error.
    const std::pair<const char*, const char*> bad[] = {
        {"", "the plan is empty"},
        {"1, 1", "SID 1 is planned twice"},
        {"0", "\"0\" is no SID 1 to 9"},
        {"1, ten", "\"ten\" is no SID 1 to 9"},
        {"a=", "\"a=\" is no SID 1 to 9"},
        {"1,,2", "\"\" is no SID 1 to 9"},
    };
    for (const auto& [text, reason] : bad) {
        EXPECT_FALSE(parseCommissioningPlan(text, plan, error)) << text;
        EXPECT_NE(error.find(reason), std::string::npos) << text << ": " << error;
    }
}

TEST(CommissioningPlan, TheSensorKeepingTheFactorySidIsConnectedLast)
{
    const std::vector<PlanEntry> plan = {{"a", 1}, {"b", 2}, {"c", 3}};
    // SID 1 is the factory SID, so it moves to the end and the rest keep plan order: 2, 3, 1.
    const auto order = connectionOrder(plan, 1);
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(order[0].sid, 2);
    EXPECT_EQ(order[1].sid, 3);
    EXPECT_EQ(order[2].sid, 1);
    EXPECT_EQ(connectionOrder(plan, 7)[0].sid, 1); // a factory SID outside the plan keeps the plan's order
}

std::array<SensorHealthRow, kSensorCount> rowsWith(std::initializer_list<std::pair<int, HealthVerdict>> verdicts)
{
    // Every sensor gets its number; only the listed SIDs are marked heard, with fixed figures (20
    // cycles/s, 0.5 ms, 2 objects) that the CSV shows as 20.00, 0.50 and 2.00.
    std::array<SensorHealthRow, kSensorCount> rows{};
    for (int n = 1; n <= kSensorCount; ++n)
        rows[static_cast<std::size_t>(n - 1)].sensor = n;
    for (const auto& [sid, verdict] : verdicts) {
        SensorHealthRow& row = rows[static_cast<std::size_t>(sid - 1)];
        row.heard = true;
        row.verdict = verdict;
        row.cyclesPerSecond = 20;
        row.jitterMs = 0.5;
        row.meanObjects = 2;
    }
    return rows;
}

TEST(ArrayCheck, NamesEverySensorThatIsMissingDuplicatedUnplannedOrUnwell)
{
    const std::vector<PlanEntry> plan = {{"", 1}, {"", 2}, {"", 3}};
    // An empty string means the array passed.
    EXPECT_EQ(arrayCheckProblem(plan, rowsWith({{1, HealthVerdict::Ok}, {2, HealthVerdict::Ok}, {3, HealthVerdict::Ok}})), "");
    // Problems are joined with "; " in SID order, and a heard SID outside the plan is named too.
    EXPECT_EQ(arrayCheckProblem(plan, rowsWith({{1, HealthVerdict::Ok}, {2, HealthVerdict::TwoSensors},
                                                {3, HealthVerdict::Irregular}, {5, HealthVerdict::Ok}})),
              "SID 2: two sensors on this ID?; SID 3: irregular; SID 5: heard but not planned");
    // A row heard with a Silent verdict and a row never heard are reported differently.
    EXPECT_EQ(arrayCheckProblem(plan, rowsWith({{1, HealthVerdict::Ok}, {2, HealthVerdict::Silent}})),
              "SID 2: silent; SID 3: not heard");
}

TEST(CommissioningRecord, OneLinePerSensorInSidOrderWithItsHealthFiguresAndQuotedText)
{
    const auto rows = rowsWith({{1, HealthVerdict::Ok}, {2, HealthVerdict::Ok}});
    // The entries are given out of SID order; the CSV sorts them, derives the block from the SID
    // (0x310 for 1, 0x320 for 2) and quotes the position that holds a comma.
    const std::string csv = commissioningCsv({{{"rear, low", 2}, "Handshake OK", "2026-12-13 07:00:01"},
                                              {{"front", 1}, "Handshake OK", "2026-12-13 07:00:00"}},
                                             rows);
    EXPECT_EQ(csv, "SID,Block,Position,Handshake,Time,Cycles/s,Jitter (ms),Objects/cycle,Verdict\n"
                   "1,0x310,front,Handshake OK,2026-12-13 07:00:00,20.00,0.50,2.00,OK\n"
                   "2,0x320,\"rear, low\",Handshake OK,2026-12-13 07:00:01,20.00,0.50,2.00,OK\n");
}

} // namespace
