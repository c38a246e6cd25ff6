#pragma once
// Memory mappings shared between the threads of one process, like named file mappings
// backed by the paging file. Every creation gives fresh, zeroed memory (memfd_create), so a
// view handed to another thread is never overlapped by the next one made under the same
// name. A view outlives the mapping it came from: closing the mapping keeps the memory of
// its views until they are unmapped.
//
// Results are 0 or the system's errno value.

#include <cstddef>
#include <string>

#include "platform/unique_fd.h"

namespace platform {

class SharedMemory {
public:
    SharedMemory() = default;
    SharedMemory(SharedMemory&&) noexcept = default;
    SharedMemory& operator=(SharedMemory&&) noexcept = default;

    // Creates a mapping of `size` bytes; `name` only labels it (visible in /proc/*/maps).
    int create(const std::string& name, std::size_t size);
    void close();

    bool valid() const { return m_fd.valid(); }
    int fd() const { return m_fd.get(); }
    std::size_t size() const { return m_size; }

private:
    UniqueFd m_fd;
    std::size_t m_size = 0;
};

// A view of a whole mapping, read-write. Unmapped when the object goes, unless released.
class MappedView {
public:
    MappedView() = default;
    ~MappedView();
    MappedView(MappedView&& other) noexcept;
    MappedView& operator=(MappedView&& other) noexcept;
    MappedView(const MappedView&) = delete;
    MappedView& operator=(const MappedView&) = delete;

    // Maps the whole of `memory`; EBADF when it is not valid.
    int map(const SharedMemory& memory);
    // Writes the view back to its mapping (msync).
    int flush();
    int unmap();

    // Gives up ownership: the caller (e.g. another thread) unmaps it later with
    // unmapView(address, size).
    void* release();

    void* data() const { return m_address; }
    std::size_t size() const { return m_size; }
    bool valid() const { return m_address != nullptr; }

private:
    void* m_address = nullptr;
    std::size_t m_size = 0;
};

// Explicit calls on a view known only by its address and size (as handed between threads).
int flushView(void* address, std::size_t size);
int unmapView(void* address, std::size_t size);

} // namespace platform
