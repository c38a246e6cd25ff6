#pragma once
// Puts the process-wide target store back to "nothing heard, nothing selected, no frames" and builds
// records for the views to show.

#include <QCoreApplication>
#include <QEvent>

#include <gtest/gtest.h>

#include "radar/target_store.h"

// Sensor `sensor` selected in block 0x300.
inline void selectInBlock300(int sensor)
{
    SensorTable::instance().baseId = 0x300;
    selectSensor(sensor);
}

inline TargetRecord objectAt(std::uint8_t slot, double x, double y, std::uint8_t detectionFlag = 0)
{
    TargetRecord t;
    t.objectIndex = slot;
    t.x = x;
    t.y = y;
    t.detectionFlag = detectionFlag;
    return t;
}

inline SensorFrame frameOf(std::initializer_list<TargetRecord> records)
{
    SensorFrame frame;
    for (const TargetRecord& t : records)
        frame.targets.push_back(t);
    return frame;
}

// Deletes the objects that asked for deleteLater, as the event loop would.
inline void runDeferredDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override { resetTargetStore(); }
    void TearDown() override { resetTargetStore(); }
};
