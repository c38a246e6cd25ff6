#pragma once
// A DisplayInterface that writes down every call, with the frame contents each receiver saw while
// it was being called. Records are tagged by their time stamp, so a frame reads as "[1,2,3]".

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "radar/display_interface.h"
#include "radar/target_store.h"

inline std::string stampsOf(const SensorFrame& frame)
{
    std::string text = "[";
    for (const TargetRecord& record : frame.targets) {
        if (text.size() > 1)
            text += ',';
        text += std::to_string(record.timeStamp);
    }
    return text + "]";
}

inline std::string hexId(std::uint32_t id)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%03X", id);
    return text;
}

class RecordingDisplays : public DisplayInterface {
public:
    bool running = true;
    bool paused = false;
    bool registered = true;
    bool summaryOpen = true;
    bool detectionOpen = true;
    bool deliver = true; // what a send returns; false plays a send that gave up
    std::function<void()> afterSend; // runs after every send, e.g. to clear the run flag mid-batch
    std::vector<std::string> events;

    bool isRunning() override { return running; }
    bool isRadarViewPaused() override { return paused; }
    bool isProcessingObjectRegistered() override { return registered; }
    bool isSummaryTableOpen() override { return summaryOpen; }
    bool isDetectionTableOpen() override { return detectionOpen; }

    // The radar view copies all nine display frames: write down the ones that hold anything.
    bool sendTargetUpdateToMainFrameChildren(int /*sensor*/) override
    {
        std::string event = "children";
        for (int sensor = 1; sensor <= kSensorCount; ++sensor) {
            if (!g_displayFrames[sensor - 1].targets.empty())
                event += " " + std::to_string(sensor) + ":" + stampsOf(g_displayFrames[sensor - 1]);
        }
        return sent(event);
    }
    bool sendTargetUpdateToSummaryTable(std::uint32_t id, const SensorFrame* frame) override
    {
        return sent("summary " + hexId(id) + " " + stampsOf(*frame));
    }
    bool sendTargetUpdateToDetectionTable(std::uint32_t id, const SensorFrame* frame) override
    {
        return sent("detection " + hexId(id) + " " + stampsOf(*frame));
    }
    void rebuildSummaryTableAndRepaint() override
    {
        events.push_back("rebuild summary " + hexId(currentId()));
    }
    void rebuildDetectionTableColumns() override
    {
        events.push_back("rebuild detection " + hexId(currentId()));
    }

private:
    static std::uint32_t currentId() { return static_cast<std::uint32_t>(SensorTable::instance().currentId.load()); }

    bool sent(std::string event)
    {
        events.push_back(std::move(event));
        if (afterSend)
            afterSend();
        return deliver;
    }
};
