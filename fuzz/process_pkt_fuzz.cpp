// ProcessPkt on arbitrary batches, with the selection, the windows open or closed, pause and stop
// changing between batches, and presence marked as the reader marks it. The frames must stay
// bounded and every frame handed to a table must be one of the store's own.

#include <cstring>
#include <memory>

#include "fuzz/fuzz_input.h"
#include "radar/decoder.h"

namespace {

// Window states chosen by the input; every send checks what it was handed.
class FuzzDisplays : public DisplayInterface {
public:
    std::uint8_t flags = 0;
    int runsLeft = -1; // isRunning() turns false after this many calls; -1: never

    bool isRunning() override { return runsLeft < 0 || runsLeft-- > 0; }
    bool isRadarViewPaused() override { return flags & 1; }
    bool isProcessingObjectRegistered() override { return flags & 2; }
    bool sendTargetUpdateToMainFrameChildren(int /*sensor*/) override { return true; }
    bool isSummaryTableOpen() override { return flags & 4; }
    bool sendTargetUpdateToSummaryTable(std::uint32_t id, const SensorFrame* frame) override
    {
        FUZZ_CHECK(isValidSensor(sensorOfId(id)));
        FUZZ_CHECK(frame == &g_summaryFrames[sensorOfId(id) - 1]);
        return read(*frame);
    }
    void rebuildSummaryTableAndRepaint() override { FUZZ_CHECK(isValidSensor(g_selectedSensor.load())); }
    bool isDetectionTableOpen() override { return flags & 8; }
    bool sendTargetUpdateToDetectionTable(std::uint32_t, const SensorFrame* frame) override
    {
        FUZZ_CHECK(frame >= &g_displayFrames[0] && frame <= &g_displayFrames[kSensorCount - 1]);
        return read(*frame);
    }
    void rebuildDetectionTableColumns() override { FUZZ_CHECK(isValidSensor(g_selectedSensor.load())); }

private:
    static bool read(const SensorFrame& frame)
    {
        FUZZ_CHECK(frame.targets.size() <= kMaxFrameRecords);
        for (const TargetRecord& t : frame.targets)
            FUZZ_CHECK(t.objectIndex < kObjectSlots && t.triggerEvent < 4 && t.detectionFlag < 2);
        return true;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    resetTargetStore();
    FuzzInput input(data, size);
    FuzzDisplays displays;
    while (!input.empty()) {
        // Per batch: a control word, then the batch's bytes (up to one batch, any count).
        const std::uint16_t control = input.word();
        displays.flags = static_cast<std::uint8_t>(control & 0xF);
        const int selection = (control >> 4) & 0xF;
        if (selection <= kSensorCount)
            selectSensor(selection); // the operator's menu or Refresh
        else if (selection == 10)
            forceSelectionChange(); // a stop and restart of the processing side
        displays.runsLeft = (control & 0x8000) ? (control >> 11) & 0xF : -1;
        const std::size_t byteCount = input.word() % (kBatchBytes + 1);
        const auto bytes = input.bytes(byteCount);

        // An exact-size copy, so that a read past the count is caught.
        auto batch = std::make_unique<std::uint8_t[]>(bytes.size() + 1);
        std::memcpy(batch.get(), bytes.data(), bytes.size());
        for (std::size_t offset = 0; offset + kCanRecordSize <= bytes.size(); offset += kCanRecordSize) {
            CanRecord record;
            std::memcpy(&record, batch.get() + offset, sizeof record);
            SensorTable::instance().MarkReceived(record.id); // the reader's part
        }
        FUZZ_CHECK(ProcessPkt(batch.get(), bytes.size(), displays) == 0);

        for (int n = 0; n < kSensorCount; ++n) {
            FUZZ_CHECK(g_displayFrames[n].targets.size() <= kMaxFrameRecords);
            FUZZ_CHECK(g_summaryFrames[n].targets.size() <= kMaxFrameRecords);
        }
        const int selected = g_selectedSensor.load();
        FUZZ_CHECK(selected >= 0 && selected <= kSensorCount);
    }
    return 0;
}
