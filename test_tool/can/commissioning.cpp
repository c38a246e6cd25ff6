/*
 * Turns the engineer's plan text into PlanEntry items, reorders them for connecting, checks the
 * plan against one snapshot of Sensor Health rows, and renders the finished record as CSV.
 * parseCommissioningPlan fills the plan that connectionOrder, arrayCheckProblem and
 * commissioningCsv then read. None of the functions keeps state between calls. commissioningCsv
 * finds each sensor's row at the index of its SID minus one, while arrayCheckProblem goes by each
 * row's own sensor field.
 */
#include "test_tool/can/commissioning.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "test_tool/can/sid_change.h"

namespace {

// Strips spaces and tabs at both ends, so "  ab " gives "ab" (first 2, last 3, length 2).
// All-blank text returns early, before find_last_not_of could give npos to the length arithmetic.
std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A CSV field: quoted when it holds a separator, a quote or a line break.
std::string csvField(const std::string& text)
{
    // Text with none of these characters goes out unchanged. Otherwise every embedded quote is
    // doubled inside the surrounding quotes, so a"b becomes "a""b".
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (const char c : text)
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

} // namespace

bool parseCommissioningPlan(const std::string& text, std::vector<PlanEntry>& plan, std::string& error)
{
    // Cleared first, so after a false return the plan holds only the entries parsed before the bad
    // item, not the caller's old plan.
    plan.clear();
    if (trimmed(text).empty()) {
        error = "the plan is empty";
        return false;
    }
    std::size_t start = 0;
    // Each pass takes the text up to the next comma, or up to the end. For "1,2" (size 3) the
    // items are "1" (start becomes 2) and "2" (start becomes 4, which ends the loop).
    while (start <= text.size()) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string item = trimmed(text.substr(start, comma - start));
        start = comma + 1;
        // Only a blank item after the last comma is skipped, as in "1, ". A blank item between
        // commas, or a blank first item, falls through and fails the SID check below.
        if (item.empty() && comma == text.size() && !plan.empty())
            break; // a trailing comma
        PlanEntry entry;
        std::string sidText = item;
        // With an equals sign, the part before it is the position and the part after it is the
        // SID. Without one, the whole item is the SID and the position stays empty.
        if (const auto equals = item.find('='); equals != std::string::npos) {
            entry.position = trimmed(item.substr(0, equals));
            sidText = trimmed(item.substr(equals + 1));
        }
        const char* end = sidText.data() + sidText.size();
        const auto [ptr, ec] = std::from_chars(sidText.data(), end, entry.sid);
        // from_chars must consume the whole text, so "2a" and "+2" are rejected. The number must
        // also pass isValidSensor.
        if (sidText.empty() || ec != std::errc() || ptr != end || !isValidSensor(entry.sid)) {
            error = "\"" + item + "\" is no SID 1 to 9 (write e.g. 1, 2, 3 or front-left=1, rear=2)";
            return false;
        }
        // Each SID may appear once, whatever its position name, so "a=1, b=1" fails on the second
        // item.
        const bool twice = std::any_of(plan.begin(), plan.end(), [&](const PlanEntry& e) { return e.sid == entry.sid; });
        if (twice) {
            error = "SID " + std::to_string(entry.sid) + " is planned twice";
            return false;
        }
        plan.push_back(entry);
    }
    return true;
}

std::vector<PlanEntry> connectionOrder(std::vector<PlanEntry> plan, int factorySid)
{
    // Entries whose SID differs from factorySid move ahead in their planned order. Plan 3, 1, 2
    // with factory SID 1 becomes 3, 2, 1. A plan without the factory SID comes back unchanged.
    std::stable_partition(plan.begin(), plan.end(), [&](const PlanEntry& e) { return e.sid != factorySid; });
    return plan;
}

std::string arrayCheckProblem(const std::vector<PlanEntry>& plan, const std::array<SensorHealthRow, kSensorCount>& rows)
{
    std::string problems;
    // Joins the findings with "; ". An empty result means nothing was found.
    const auto add = [&](const std::string& problem) { problems += (problems.empty() ? "" : "; ") + problem; };
    for (const SensorHealthRow& row : rows) {
        const bool planned = std::any_of(plan.begin(), plan.end(), [&](const PlanEntry& e) { return e.sid == row.sensor; });
        const std::string sid = "SID " + std::to_string(row.sensor);
        // Two senders on one ID are reported whether or not the SID is planned. A planned SID must
        // be Ok. An unplanned SID is reported only when heardNow says it is heard.
        if (row.verdict == HealthVerdict::TwoSensors)
            add(sid + ": two sensors on this ID?");
        else if (planned && row.verdict != HealthVerdict::Ok)
            add(sid + (row.verdict == HealthVerdict::NotHeard ? ": not heard" : std::string(": ") + verdictText(row.verdict)));
        else if (!planned && heardNow(row))
            add(sid + ": heard but not planned");
    }
    return problems;
}

std::string commissioningCsv(std::vector<CommissionedSensor> sensors, const std::array<SensorHealthRow, kSensorCount>& rows)
{
    // Sorted by SID on the by-value copy, so the caller's order is untouched.
    std::sort(sensors.begin(), sensors.end(),
              [](const CommissionedSensor& a, const CommissionedSensor& b) { return a.entry.sid < b.entry.sid; });
    std::string csv = "SID,Block,Position,Handshake,Time,Cycles/s,Jitter (ms),Objects/cycle,Verdict\n";
    for (const CommissionedSensor& sensor : sensors) {
        // The entry's SID must be 1 to kSensorCount: SID 1 reads rows[0].
        const SensorHealthRow& row = rows[static_cast<std::size_t>(sensor.entry.sid - 1)];
        char figures[96];
        // The three figures have two decimals each and contain no separator, so they go in
        // unquoted, in the header's column order.
        std::snprintf(figures, sizeof figures, "%.2f,%.2f,%.2f", row.cyclesPerSecond, row.jitterMs, row.meanObjects);
        csv += std::to_string(sensor.entry.sid) + "," + blockName(sensor.entry.sid) + "," + csvField(sensor.entry.position) + "," +
            csvField(sensor.handshake) + "," + csvField(sensor.time) + "," + figures + "," +
            csvField(verdictText(row.verdict)) + "\n";
    }
    return csv;
}
