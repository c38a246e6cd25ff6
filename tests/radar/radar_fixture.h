#pragma once
// Builds records and batches, and puts the process-wide target store back to its start-up state.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include <gtest/gtest.h>

#include "radar/decoder.h"
#include "radar/decoder_stats.h"
#include "tests/radar/recording_displays.h"

inline CanRecord makeRecord(std::uint32_t id, std::uint32_t stamp, std::array<std::uint8_t, 8> data = {})
{
    CanRecord record{};
    record.id = id;
    record.dataLength = 8;
    for (int i = 0; i < 8; ++i)
        record.data[i] = data[i];
    record.timeStamp = stamp;
    return record;
}

// Records whose time stamps count 1, 2, 3, ... in the order given, so frames read as "[1,2,3]".
inline std::vector<CanRecord> recordsFor(std::initializer_list<std::uint32_t> ids, std::uint32_t firstStamp = 1)
{
    std::vector<CanRecord> records;
    std::uint32_t stamp = firstStamp;
    for (std::uint32_t id : ids)
        records.push_back(makeRecord(id, stamp++));
    return records;
}

inline void process(const std::vector<CanRecord>& batch, DisplayInterface& displays,
                    DecoderObserver& observer = nullDecoderObserver())
{
    ProcessPkt(batch.data(), batch.size() * sizeof(CanRecord), displays, observer);
}

// Start-up state: nothing heard, nothing selected, block 0x300, all frames empty.
// `stats` counts what a decoding run tells and feeds its health model.
class RadarStoreTest : public ::testing::Test {
protected:
    void SetUp() override { resetTargetStore(0x300); }
    void TearDown() override { SetUp(); }

    DecoderStats stats;

    // The decoder's first record adapts the displays to the selection; tests about other steps
    // start with sensor `sensor` selected and that step done.
    static void selectAndSettle(int sensor)
    {
        selectSensor(sensor);
        g_lastSelectedSensor = sensor;
    }
};

inline TargetRecord makeTarget(std::uint32_t stamp)
{
    TargetRecord target;
    target.timeStamp = stamp;
    return target;
}
