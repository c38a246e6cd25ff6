#include "canl2/shrink_guard.h"

#include <atomic>
#include <csignal>
#include <cstdint>
#include <mutex>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace canl2 {
namespace {

constexpr int kSlots = 256; // guarded mappings at a time: a process joins a few buses

struct Slot {
    std::atomic<std::uintptr_t> start{0}; // 0: free
    std::atomic<std::size_t> length{0};
    std::atomic<bool> tripped{false};
};

Slot g_slots[kSlots];
std::mutex g_slotLock; // taking and freeing slots; the handler only reads
struct sigaction g_previous {};
std::atomic<bool> g_installed{false};

static_assert(std::atomic<std::uintptr_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "read from a signal handler");

void passOn(int signal, siginfo_t* info, void* context)
{
    if (g_previous.sa_flags & SA_SIGINFO) {
        if (g_previous.sa_sigaction != nullptr) {
            g_previous.sa_sigaction(signal, info, context);
            return;
        }
    } else if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
        g_previous.sa_handler(signal);
        return;
    }
    // The default action: returning re-runs the faulting access, which now ends the process.
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    ::sigaction(signal, &defaultAction, nullptr);
}

void onBusError(int signal, siginfo_t* info, void* context)
{
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (Slot& slot : g_slots) {
        const std::uintptr_t start = slot.start.load();
        const std::size_t length = slot.length.load();
        if (start == 0 || address < start || address - start >= length)
            continue;
        // The raw system call: async-signal-safe, and no library wrapper in between.
        const long mapped = ::syscall(SYS_mmap, start, length, PROT_READ | PROT_WRITE,
                                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        if (mapped == static_cast<long>(start)) {
            slot.tripped.store(true);
            return;
        }
        break;
    }
    passOn(signal, info, context);
}

// Installed again whenever another handler (a crash reporter, installed or removed later) has
// taken SIGBUS since; the one found is what other addresses go on to.
bool installHandler()
{
    struct sigaction current {};
    if (::sigaction(SIGBUS, nullptr, &current) != 0)
        return false;
    if (g_installed.load() && (current.sa_flags & SA_SIGINFO) && current.sa_sigaction == onBusError)
        return true;
    struct sigaction ours {};
    ours.sa_sigaction = onBusError;
    ours.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&ours.sa_mask);
    g_previous = current;
    if (::sigaction(SIGBUS, &ours, nullptr) != 0)
        return false;
    g_installed.store(true);
    return true;
}

} // namespace

bool ShrinkGuard::guard(void* address, std::size_t length)
{
    release();
    std::lock_guard lock(g_slotLock);
    if (!installHandler())
        return false;
    for (int i = 0; i < kSlots; ++i) {
        if (g_slots[i].start.load() != 0)
            continue;
        g_slots[i].tripped.store(false);
        g_slots[i].length.store(length);
        g_slots[i].start.store(reinterpret_cast<std::uintptr_t>(address));
        m_slot = i;
        return true;
    }
    return false;
}

void ShrinkGuard::release()
{
    if (m_slot < 0)
        return;
    std::lock_guard lock(g_slotLock);
    g_slots[m_slot].start.store(0);
    m_slot = -1;
}

bool ShrinkGuard::tripped() const
{
    return m_slot >= 0 && g_slots[m_slot].tripped.load();
}

} // namespace canl2
