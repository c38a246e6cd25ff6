#pragma once
// Shared file mappings that survive their file being shrunk under them.
//
// Touching a mapped page that lies past the end of its file raises SIGBUS, which would end the
// process. A virtual bus file is shared with the user's other processes, and any of them (or a
// careless `truncate`) may shrink it. For a guarded mapping the SIGBUS handler puts private
// zero-filled memory in place of the whole mapping and marks the guard tripped: the access that
// faulted goes on, on zeros, and the owner sees tripped() at its next check and stops using the
// mapping. SIGBUS at any other address goes on to the handler that was there before.
//
// The owner checks tripped() after each use of the mapping whose result it keeps; a mapping must
// not be unmapped while another thread may still touch it.

#include <cstddef>

namespace canl2 {

class ShrinkGuard {
public:
    ShrinkGuard() = default;
    ~ShrinkGuard() { release(); }
    ShrinkGuard(const ShrinkGuard&) = delete;
    ShrinkGuard& operator=(const ShrinkGuard&) = delete;

    // Guards [address, address + length). False when every guard slot is taken or the handler
    // cannot be installed; the mapping is then unguarded.
    bool guard(void* address, std::size_t length);
    // Stops guarding (before the owner unmaps).
    void release();
    // The file shrank under the mapping; its memory is zeros from then on.
    bool tripped() const;

private:
    int m_slot = -1;
};

} // namespace canl2
