/*
 * Creates zero-filled memfd memory of a fixed size and maps it read-write with MAP_SHARED, so
 * every view of one SharedMemory sees the same pages. SharedMemory owns only the descriptor and
 * size; MappedView owns an address range and unmaps it when destroyed, unless release hands it to
 * a later unmapView.
 */
#include "platform/shared_memory.h"

#include <cerrno>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

namespace platform {

int SharedMemory::create(const std::string& name, std::size_t size)
{
    close();
    // mmap rejects a length of 0, so an empty mapping is refused here.
    if (size == 0)
        return EINVAL;
    UniqueFd fd(::memfd_create(name.c_str(), MFD_CLOEXEC));
    if (!fd)
        return errno;
    // On failure fd's destructor closes the new memfd, and the object stays closed from the first
    // close().
    if (::ftruncate(fd.get(), static_cast<off_t>(size)) != 0)
        return errno;
    m_fd = std::move(fd);
    m_size = size;
    return 0;
}

void SharedMemory::close()
{
    m_fd.reset();
    m_size = 0;
}

MappedView::~MappedView()
{
    unmap();
}

MappedView::MappedView(MappedView&& other) noexcept
    : m_address(std::exchange(other.m_address, nullptr)), m_size(std::exchange(other.m_size, 0))
{
}

MappedView& MappedView::operator=(MappedView&& other) noexcept
{
    if (this != &other) {
        unmap();
        m_address = std::exchange(other.m_address, nullptr);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

int MappedView::map(const SharedMemory& memory)
{
    unmap();
    if (!memory.valid())
        return EBADF;
    // The mapping keeps the pages alive after the SharedMemory closes its descriptor.
    void* address = ::mmap(nullptr, memory.size(), PROT_READ | PROT_WRITE, MAP_SHARED, memory.fd(), 0);
    if (address == MAP_FAILED)
        return errno;
    m_address = address;
    m_size = memory.size();
    return 0;
}

int MappedView::flush()
{
    // A view only ever maps a SharedMemory, that is memfd (shmem) pages that every mapping shares:
    // there is no file to write back, so msync would only cost a system call per batch.
    return m_address ? 0 : EINVAL;
}

int MappedView::unmap()
{
    if (!m_address)
        return 0;
    const int error = unmapView(m_address, m_size);
    m_address = nullptr;
    m_size = 0;
    return error;
}

void* MappedView::release()
{
    // The size goes too, so the object ends empty and its destructor unmaps nothing.
    m_size = 0;
    return std::exchange(m_address, nullptr);
}

int flushView(void* address, std::size_t size)
{
    return ::msync(address, size, MS_SYNC) == 0 ? 0 : errno;
}

int unmapView(void* address, std::size_t size)
{
    if (!address)
        return EINVAL;
    return ::munmap(address, size) == 0 ? 0 : errno;
}

} // namespace platform
