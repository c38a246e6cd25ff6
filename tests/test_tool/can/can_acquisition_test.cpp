// The acquisition owner's "drained": what a seek waits for before it resets the displays.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "can_test_support.h"
#include "radar/target_store.h"
#include "test_tool/can/batch_registry.h"
#include "test_tool/can/can_acquisition.h"

namespace {

TEST(CanAcquisitionDrained, NotWhileABatchReadIsStillOnItsWayToTheDisplays)
{
    resetTargetStore();
    LogCapture log;
    MessageBoxRecorder boxes;
    TempDir dir;
    ScopedChannelConfig config(scriptedChannelLine());
    // A replay of three frames; the processing thread is held before it decodes its first batch.
    const std::string path = dir.write("three.log", "(1700000000.000000) can0 311#0102030405060708\n"
                                                    "(1700000000.000100) can0 312#0102030405060708\n"
                                                    "(1700000000.000200) can0 313#0102030405060708\n");
    // The gate is held by a shared pointer so the tap, which runs on the processing thread, keeps
    // it alive.
    auto held = std::make_shared<Gate>();
    std::atomic<int> batchesSeen{0};
    std::atomic<int> isExit{0};
    {
        CanAcquisition acquisition(nullptr, isExit);
        // The tap runs on the processing thread for each batch; blocking here holds that thread
        // with its records still undecoded.
        acquisition.setBatchTap([held, &batchesSeen](const CanRecord*, std::size_t) {
            ++batchesSeen;
            held->waitOpen();
        });
        std::string why;
        ASSERT_TRUE(acquisition.useReplay(path, why)) << why;
        ASSERT_EQ(acquisition.start(), 0);
        acquisition.player()->play();
        // The replay has ended and a batch is held, so nothing more arrives; pausing keeps the
        // player still while drained is checked.
        ASSERT_TRUE(waitUntil([&] { return batchesSeen.load() > 0 && acquisition.player()->status().ended; }));
        acquisition.player()->pause();

        EXPECT_FALSE(acquisition.drained()) << "drained while the processing thread holds undecoded records";
        held->open();
        // Opening the gate lets the held batch finish. drained turns true on the other thread, so
        // it is polled.
        EXPECT_TRUE(waitUntil([&] { return acquisition.drained(); }));
        acquisition.stop();
    }
    // Retired batches are released and the store is reset so later tests start from an empty
    // registry.
    BatchRegistry::instance().releaseRetired();
    resetTargetStore();
}

} // namespace
