/*
 * Creates one pair of auto-reset events per open channel and one thread per channel that waits on
 * both. The first event of the pair goes to the CAN library through the FIFO-mode record; the
 * second is a stop event. When the interrupt event fires, the thread drains the channel through
 * receiveReport; when its stop event fires, it returns. Each thread holds its own shared_ptr
 * copies of its two events, so closeEvents can drop the table's copies while a thread still runs.
 * g_channelCount must be set before PrepareForIntEvents and stay unchanged until stopIntEvents,
 * because both derive the event and thread counts from it.
 */
#include "config_tool/interrupts.h"

#include "config_tool/monitor.h"
#include "platform/event.h"
#include "platform/thread.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <system_error>

int g_channelCount = 1;

namespace {

// The per-thread limit used in stopIntEvents; unwind waits without a limit.
constexpr int kStopWaitMs = 2000;

// Events in table order: interrupt 1, stop 1, interrupt 2, stop 2. Shared with the threads so
// that a thread which does not stop in time still owns what it waits on.
struct InterruptTable {
    std::array<platform::Thread, 2> threads;
    std::array<std::shared_ptr<platform::Event>, 4> events;
};
InterruptTable g_interrupts;

int eventCount()
{
    // One channel uses only slots 0 and 1; two channels use all four.
    return g_channelCount == 1 ? 2 : 4;
}

platform::Event& stopEvent(int threadIndex)
{
    return *g_interrupts.events[2 * threadIndex + 1];
}

void closeEvents()
{
    for (int i = eventCount() - 1; i >= 0; --i)
        g_interrupts.events[i].reset();
}

void interruptThread(unsigned channelNumber, CanHandle handle, std::shared_ptr<platform::Event> interruptEvent,
                     std::shared_ptr<platform::Event> stopEventOfThread)
{
    // Kept per thread and passed to receiveReport, so one channel's time-stamp differences never
    // mix with the other's.
    std::uint32_t previousTimeStamp = 0;
    std::uint32_t difference = 0;
    for (;;) {
        const platform::WaitResult wait =
            platform::waitForAny({interruptEvent.get(), stopEventOfThread.get()}, platform::kWaitForever);
        // Index 0 is the interrupt event, listed first; any other signaled index is the stop
        // event.
        if (wait.signaled() && wait.index == 0) {
            int result;
            // Drain everything pending before waiting again.
            while ((result = receiveReport(handle, &difference, &previousTimeStamp, channelNumber)) > 0) {
            }
            // The inner loop stops on the first result that is not positive. A negative result
            // ends the thread; zero sends it back to waiting.
            if (result < 0) {
                std::printf("terminating thread %u because of ERROR %i == 0x%x\n", channelNumber, result,
                            static_cast<unsigned>(result));
                return;
            }
        } else if (wait.signaled()) {
            std::printf("terminating thread\n");
            return;
        } else {
            std::printf("bad wait result 0x%X -> terminating thread\n", static_cast<unsigned>(wait.error));
            return;
        }
    }
}

int startInterruptThread(int threadIndex, CanHandle handle)
{
    const auto channelNumber = static_cast<unsigned>(threadIndex + 1);
    auto interruptEvent = g_interrupts.events[2 * threadIndex];
    auto stop = g_interrupts.events[2 * threadIndex + 1];
    char name[16];
    std::snprintf(name, sizeof name, "CanInterrupt%u", channelNumber);
    return g_interrupts.threads[threadIndex].start(name, [=] { interruptThread(channelNumber, handle, interruptEvent, stop); });
}

// Ends the threads started so far, without a time limit, and drops the events.
void unwind(int threadsStarted)
{
    for (int i = 0; i < threadsStarted; ++i) {
        stopEvent(i).set();
        g_interrupts.threads[i].join(platform::kJoinForever);
    }
    closeEvents();
}

} // namespace

int PrepareForIntEvents(FifoModeConfig* config1, CanHandle* handle1, FifoModeConfig* config2, CanHandle* handle2)
{
    const bool twoChannels = g_channelCount != 1;
    for (int i = 0; i < eventCount(); ++i) {
        try {
            g_interrupts.events[i] = std::make_shared<platform::Event>(platform::ResetMode::Automatic);
            // Each event starts unsignaled, so no thread calls receiveReport until its event is
            // set.
            g_interrupts.events[i]->reset();
        } catch (const std::system_error& error) {
            std::printf("-->Error creating interrupt event 0x%X\n", static_cast<unsigned>(error.code().value()));
            closeEvents();
            return -1;
        }
    }

    config1->event = g_interrupts.events[0].get();
    if (twoChannels)
        config2->event = g_interrupts.events[2].get();

    if (int error = startInterruptThread(0, *handle1); error != 0) {
        std::printf("-->Error create interrupt thread1 0x%X\n", static_cast<unsigned>(error));
        closeEvents();
        return -1;
    }
    if (twoChannels) {
        if (int error = startInterruptThread(1, *handle2); error != 0) {
            std::printf("-->Error create interrupt thread2 0x%X\n", static_cast<unsigned>(error));
            // Thread 1 is already running here, so unwind stops and joins it before the events are
            // dropped.
            unwind(1);
            return -1;
        }
    }

    for (int i = 0; i < (twoChannels ? 2 : 1); ++i) {
        if (int error = g_interrupts.threads[i].setPriority(platform::ThreadPriority::TimeCritical); error != 0) {
            std::printf("-->can not set the priority of the interrupt task, because ERROR: 0x%X\n",
                        static_cast<unsigned>(error));
            unwind(twoChannels ? 2 : 1);
            return -1;
        }
    }
    return 0;
}

void stopIntEvents()
{
    const int threadCount = g_channelCount == 1 ? 1 : 2;
    for (int i = 0; i < threadCount; ++i) {
        // Null when the events were never created or were already closed, as after a failed
        // PrepareForIntEvents; in that case there is no thread left to stop.
        if (!g_interrupts.events[2 * i + 1])
            continue;
        stopEvent(i).set();
        // A thread that does not end in time is left to the end of the process.
        if (!g_interrupts.threads[i].join(kStopWaitMs))
            g_interrupts.threads[i].letGo();
    }
    closeEvents();
}
