#include "crashrpt/alternate_stack.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace crashrpt::detail {
namespace {

// Room for the handler, the unwinder and the symbolising child that runs on a copy of it.
// Only the pages touched at a crash are ever backed by memory.
constexpr std::size_t kStackSize = 1024 * 1024;

class AlternateStack {
public:
    AlternateStack() = default;
    AlternateStack(const AlternateStack&) = delete;
    AlternateStack& operator=(const AlternateStack&) = delete;
    ~AlternateStack() { remove(); } // a thread that ends registered gives its stack back

    bool active() const { return m_mapping != nullptr; }

    bool install(std::string& error)
    {
        const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        void* mapping = ::mmap(nullptr, kStackSize + page, PROT_READ | PROT_WRITE,
                               MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
        if (mapping == MAP_FAILED) {
            error = std::string("cannot map an alternate signal stack: ") + std::strerror(errno);
            return false;
        }
        // The lowest page stays inaccessible: a handler that overruns its stack faults instead of
        // writing over whatever lies below.
        ::mprotect(mapping, page, PROT_NONE);

        stack_t stack{};
        stack.ss_sp = static_cast<char*>(mapping) + page;
        stack.ss_size = kStackSize;
        stack.ss_flags = 0;
        if (::sigaltstack(&stack, &m_previous) != 0) {
            error = std::string("cannot set the alternate signal stack: ") + std::strerror(errno);
            ::munmap(mapping, kStackSize + page);
            return false;
        }
        m_mapping = mapping;
        m_mappingSize = kStackSize + page;
        return true;
    }

    void remove()
    {
        if (!m_mapping)
            return;
        stack_t current{};
        ::sigaltstack(nullptr, &current);
        if (current.ss_flags & SS_ONSTACK)
            return; // never pull the stack away from under a running handler
        if ((m_previous.ss_flags & SS_DISABLE) || m_previous.ss_sp == nullptr) {
            stack_t disable{};
            disable.ss_flags = SS_DISABLE;
            ::sigaltstack(&disable, nullptr);
        } else {
            ::sigaltstack(&m_previous, nullptr);
        }
        ::munmap(m_mapping, m_mappingSize);
        m_mapping = nullptr;
    }

private:
    void* m_mapping = nullptr;
    std::size_t m_mappingSize = 0;
    stack_t m_previous{};
};

thread_local AlternateStack t_stack;

} // namespace

bool registerCurrentThread(std::string& error)
{
    if (t_stack.active()) {
        error = "this thread is already registered";
        return false;
    }
    return t_stack.install(error);
}

bool unregisterCurrentThread()
{
    if (!t_stack.active())
        return false;
    t_stack.remove();
    return true;
}

bool currentThreadRegistered()
{
    return t_stack.active();
}

} // namespace crashrpt::detail
