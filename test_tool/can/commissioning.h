#pragma once
// Commissioning an array: fresh sensors, all on one factory SID, are connected one at a time and each
// given the next SID of a plan; at the end the whole array is checked and a record written. This is
// the plan, the order it is worked in, the array check and the record's CSV; the wizard window
// drives the bus. No Qt, no threads.

#include <array>
#include <string>
#include <vector>

#include "protocol/identifiers.h"
#include "radar/sensor_health.h"

struct PlanEntry {
    std::string position; // the engineer's name for where the sensor goes; may be empty
    int sid = 0;          // 1 ... 9
};

// "1, 2, 3" or "front-left=1, front-right=2, rear=5": each SID 1 ... 9 once, at most nine entries.
// False with the reason in `error`.
bool parseCommissioningPlan(const std::string& text, std::vector<PlanEntry>& plan, std::string& error);

// The order the sensors are connected in: as planned, but the entry that keeps the factory SID comes
// last, since every sensor still to come arrives on that block.
std::vector<PlanEntry> connectionOrder(std::vector<PlanEntry> plan, int factorySid);

// What the array check finds wrong now; empty when every planned SID is heard with health OK, and no
// other sensor and no second sender on any block is heard.
std::string arrayCheckProblem(const std::vector<PlanEntry>& plan, const std::array<SensorHealthRow, kSensorCount>& rows);

struct CommissionedSensor {
    PlanEntry entry;
    std::string handshake; // "Handshake OK", or why not
    std::string time;      // local time it was verified, "YYYY-MM-DD HH:MM:SS"
};

// The record: a header, then one line per sensor in SID order with Sensor Health's figures of `rows`:
// SID, block, position, handshake result, time, cycles/s, jitter (ms), objects/cycle, verdict.
std::string commissioningCsv(std::vector<CommissionedSensor> sensors, const std::array<SensorHealthRow, kSensorCount>& rows);
