// What every program's main relies on before it does anything: which arguments are --help and
// --version, and descriptors kept off the standard streams' numbers.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/program_conventions.h"
#include "platform/std_streams.h"

namespace {

using platform::StandardOption;

TEST(ProgramConventions, HelpAndVersionAreOptionsOnlyBeforeTheEndOfOptions)
{
    const struct {
        std::vector<const char*> argv;
        StandardOption found;
    } cases[] = {
        {{"prog", "--help"}, StandardOption::Help},
        {{"prog", "file", "-h"}, StandardOption::Help},
        {{"prog", "--version", "--"}, StandardOption::Version},
        {{"prog", "--", "--help"}, StandardOption::None}, // a file named "--help"
        {{"prog", "--", "--version"}, StandardOption::None},
        {{"prog", "file"}, StandardOption::None},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::findStandardOption(static_cast<int>(c.argv.size()), c.argv.data()), c.found)
            << c.argv.back();
}

// Each of 0, 1 and 2 in turn stands for a descriptor a library opened while that stream was closed.
TEST(StandardStreams, ADescriptorOnAStandardStreamsNumberIsMovedAboveTwo)
{
    for (int number = 0; number <= 2; ++number) {
        const int saved = ::fcntl(number, F_DUPFD_CLOEXEC, 10);
        ASSERT_GE(saved, 0);
        const int file = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(file, 0);
        ASSERT_EQ(::dup2(file, number), number);
        ::close(file);
        const int moved = platform::aboveStandardStreams(number);
        const bool numberClosed = ::fcntl(number, F_GETFD) == -1;
        ::dup2(saved, number); // the test's own stream back before anything is said
        ::close(saved);
        EXPECT_GT(moved, 2) << "descriptor " << number;
        EXPECT_TRUE(numberClosed) << "descriptor " << number << " was kept";
        if (moved > 2)
            ::close(moved);
    }
    EXPECT_EQ(platform::aboveStandardStreams(-1), -1);
    const int high = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(platform::aboveStandardStreams(high), high);
    ::close(high);
}

} // namespace
