// The shrink guard by itself: a mapping whose file is cut to nothing under it trips the guard and
// reads zeros instead of ending the process with SIGBUS.

#include "canl2/shrink_guard.h"

#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

TEST(ShrinkGuard, AFileShrunkUnderTheMappingTripsTheGuardAndReadsZeros)
{
    const long page = ::sysconf(_SC_PAGESIZE);
    const std::size_t length = static_cast<std::size_t>(page) * 4;
    const int fd = ::memfd_create("shrink-guard-test", MFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(length)), 0);
    void* mapped = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    auto* bytes = static_cast<volatile unsigned char*>(mapped);
    bytes[3 * page] = 0xAB;

    canl2::ShrinkGuard guard;
    ASSERT_TRUE(guard.guard(mapped, length));
    EXPECT_FALSE(guard.tripped());
    EXPECT_EQ(bytes[3 * page], 0xAB) << "an intact mapping reads what it holds";
    EXPECT_FALSE(guard.tripped());

    ASSERT_EQ(::ftruncate(fd, 0), 0);
    EXPECT_EQ(bytes[3 * page], 0) << "past the file's new end: zeros, not SIGBUS";
    EXPECT_TRUE(guard.tripped());
    guard.release();
    ::munmap(mapped, length);
    ::close(fd);
}

} // namespace
