// A notice from the processing thread to the windows costs no trip to the heap: neither the
// hand-over to the UI thread and back nor the copy of a frame the window takes. Counted by
// standing in for the C library's allocator in this program (not under sanitizers, which bring
// their own).
#include <QApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>

#include "radar/target_store.h"
#include "test_tool/views/send_to_ui.h"
#include "tests/test_tool/views/worker_call.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KELVANORE_OWN_ALLOCATOR 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KELVANORE_OWN_ALLOCATOR 0
#endif
#endif
#ifndef KELVANORE_OWN_ALLOCATOR
#define KELVANORE_OWN_ALLOCATOR 1
#endif

namespace {
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};

void counted()
{
    if (g_counting.load(std::memory_order_relaxed))
        g_allocations.fetch_add(1, std::memory_order_relaxed);
}
} // namespace

#if KELVANORE_OWN_ALLOCATOR
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);

void* malloc(std::size_t size)
{
    counted();
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size)
{
    counted();
    return __libc_calloc(count, size);
}
void* realloc(void* pointer, std::size_t size)
{
    counted();
    return __libc_realloc(pointer, size);
}
}
#endif

namespace {

TargetRecord objectInSlot(int slot)
{
    TargetRecord record;
    record.objectIndex = static_cast<std::uint8_t>(slot);
    record.radius = 10.0 + slot;
    return record;
}

TEST(UiSendAllocationTest, HandingAFrameToTheUiThreadAllocatesNothing)
{
    if (!KELVANORE_OWN_ALLOCATOR)
        GTEST_SKIP() << "a sanitizer owns the allocator in this build";
    SensorFrame cycle;
    for (int slot = 0; slot < 8; ++slot)
        cycle.targets.push_back(objectInSlot(slot));
    SensorFrame windowCopy; // what a window keeps
    const std::atomic<bool> run{true};
    constexpr int kNotices = 2000;
    int taken = 0;

    const bool allSent = callFromWorker([&] {
        const auto notice = [&] { return sendToUi([&] { windowCopy = cycle; ++taken; }, run); };
        bool ok = true;
        for (int i = 0; i < 50; ++i) // the event loop settles
            ok = notice() && ok;
        g_counting = true;
        for (int i = 0; i < kNotices; ++i)
            ok = notice() && ok;
        g_counting = false;
        return ok;
    });
    EXPECT_TRUE(allSent);
    EXPECT_EQ(taken, kNotices + 50);
    EXPECT_EQ(windowCopy.targets.size(), 8u);
    EXPECT_EQ(g_allocations.load(), 0) << "allocations during " << kNotices << " notices";
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
