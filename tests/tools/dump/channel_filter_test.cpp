// kelvanore-dump's channel filters against candump's meaning of them: a table of filter strings and
// the frames each lets through, and the strings it refuses.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/dump/channel_filter.h"
#include "tools/dump/dump_options.h"

namespace {

using namespace dump;

struct NamedFrame {
    const char* name;
    std::uint32_t frameId; // with Linux's flags
};

// Six frames that split the filters apart. The first four all have 0x123 in their low 11 bits but
// differ in the remote and extended flags or in the upper extended bits. 0x124 differs from 0x123
// in its last hex digit, and 0x456 matches only the 456 filter.
const std::vector<NamedFrame> kFrames = {
    {"std 123", 0x123},
    {"std 123 remote", kRemoteFlag | 0x123},
    {"ext 00000123", kExtendedFlag | 0x123},
    {"ext 1ABCD123", kExtendedFlag | 0x1ABCD123},
    {"std 124", 0x124},
    {"std 456", 0x456},
};

// The expected names must follow kFrames order, because the test collects passing frames by
// walking kFrames from front to back.
struct FilterCase {
    const char* request;
    std::vector<std::string> passing; // names of kFrames
};

void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.request; }

class CandumpFilters : public ::testing::TestWithParam<FilterCase> {};

TEST_P(CandumpFilters, LetThroughWhatCandumpLetsThrough)
{
    ChannelRequest request;
    std::string error;
    // ASSERT ends this row when the string is refused, since the checks below would otherwise run
    // on an unfilled request.
    ASSERT_TRUE(parseChannelRequest(GetParam().request, request, error)) << error;
    EXPECT_EQ(request.channel, "can0");
    std::vector<std::string> passing;
    for (const NamedFrame& frame : kFrames) {
        if (passesIdFilters(request, frame.frameId))
            passing.push_back(frame.name);
    }
    EXPECT_EQ(passing, GetParam().passing);
}

// With several filters, any one that passes lets a frame through: 120:7F0 passes the four 0x123
// frames and 0x124, and 456:7FF adds the rest. With j or J every filter must pass, in either
// order, so 124~7FF removes 0x124. The C00007FF mask also compares the two top flag bits and keeps
// only the plain standard frame. 9FFFFFFF keeps only the extended one. An error mask alone
// (#FFFFFFFF) sets no identifier filter, so all six frames pass.
INSTANTIATE_TEST_SUITE_P(Table, CandumpFilters, ::testing::Values(
    FilterCase{"can0", {"std 123", "std 123 remote", "ext 00000123", "ext 1ABCD123", "std 124", "std 456"}},
    FilterCase{"can0,0:0", {"std 123", "std 123 remote", "ext 00000123", "ext 1ABCD123", "std 124", "std 456"}},
    // The mask leaves the flags out: the low 11 bits decide, whatever the frame's kind.
    FilterCase{"can0,123:7FF", {"std 123", "std 123 remote", "ext 00000123", "ext 1ABCD123"}},
    FilterCase{"can0,123:C00007FF", {"std 123"}},
    FilterCase{"can0,00000123:1FFFFFFF", {"std 123", "std 123 remote", "ext 00000123"}},
    FilterCase{"can0,00000123:9FFFFFFF", {"ext 00000123"}},
    FilterCase{"can0,123~7FF", {"std 124", "std 456"}},
    FilterCase{"can0,120:7F0,456:7FF", {"std 123", "std 123 remote", "ext 00000123", "ext 1ABCD123", "std 124", "std 456"}},
    FilterCase{"can0,120:7F0,124~7FF,j", {"std 123", "std 123 remote", "ext 00000123", "ext 1ABCD123"}},
    FilterCase{"can0,J,124~7FF,120:7F0", {"std 123", "std 123 remote", "ext 00000123", "ext 1ABCD123"}},
    FilterCase{"can0,#FFFFFFFF", {"std 123", "std 123 remote", "ext 00000123", "ext 1ABCD123", "std 124", "std 456"}}),
    [](const auto& info) { return "Row" + std::to_string(info.index); });

TEST(CandumpFilters, ErrorMaskPicksErrorClassesAndDashEPrintsThemAll)
{
    constexpr std::uint32_t kController = 0x04; // a bus state
    constexpr std::uint32_t kNoClass = 0;       // an error frame of a channel that keeps no class
    ChannelRequest plain;
    ChannelRequest controllerOnly;
    ChannelRequest protocolOnly;
    std::string error;
    ASSERT_TRUE(parseChannelRequest("can0,123:7FF", plain, error));
    ASSERT_TRUE(parseChannelRequest("can0,#4", controllerOnly, error));
    ASSERT_TRUE(parseChannelRequest("can0,#8", protocolOnly, error));
    EXPECT_FALSE(passesErrorFilter(plain, kController, false));
    EXPECT_TRUE(passesErrorFilter(plain, kController, true));
    EXPECT_TRUE(passesErrorFilter(plain, kNoClass, true));
    EXPECT_TRUE(passesErrorFilter(controllerOnly, kController, false));
    EXPECT_FALSE(passesErrorFilter(controllerOnly, kNoClass, true)) << "the filter is narrower than -e";
    // Unlike #4, the #8 mask lets the class-0 frame through without -e, and it refuses class 0x04.
    EXPECT_TRUE(passesErrorFilter(protocolOnly, kNoClass, false));
    EXPECT_FALSE(passesErrorFilter(protocolOnly, kController, false));
}

TEST(CandumpFilters, RefuseWhatCandumpRefusesNamingThePart)
{
    // Each string is refused for a different part: a non-hex digit, an identifier without a mask,
    // a third field, an empty error mask, nine hex digits, an empty filter after the comma and an
    // empty mask. Each message quotes the part.
    for (const char* bad : {"can0,12G:7FF", "can0,123", "can0,123:7FF:1", "can0,#", "can0,123456789:7FF", "can0,",
                            "can0,123:"}) {
        ChannelRequest request;
        std::string error;
        EXPECT_FALSE(parseChannelRequest(bad, request, error)) << bad;
        EXPECT_NE(error.find("bad filter '"), std::string::npos) << bad << ": " << error;
    }
    ChannelRequest request;
    std::string error;
    EXPECT_FALSE(parseChannelRequest(",123:7FF", request, error));
    EXPECT_EQ(error, "the channel name is empty in ',123:7FF'");
}

TEST(DumpOptions, SeveralChannelsErrorsAndList)
{
    // Options may stand before, between and after channels, and each channel keeps the filters
    // given with it.
    DumpOptionsResult parsed = parseDumpOptions({"-e", "can0,310:7F0", "can1", "--count", "5"});
    ASSERT_TRUE(parsed.ok) << parsed.error;
    ASSERT_EQ(parsed.options.channels.size(), 2u);
    EXPECT_EQ(parsed.options.channels[0].channel, "can0");
    EXPECT_EQ(parsed.options.channels[0].filters.size(), 1u);
    EXPECT_EQ(parsed.options.channels[1].channel, "can1");
    EXPECT_TRUE(parsed.options.errors);
    EXPECT_TRUE(parseDumpOptions({"--list"}).options.list);

    EXPECT_EQ(parseDumpOptions({"can0", "can0,123:7FF"}).error,
              "channel 'can0' given twice: join its filters with commas");
    EXPECT_EQ(parseDumpOptions({"--list", "can0"}).error, "--list takes no channel");
    EXPECT_TRUE(parseDumpOptions({"-e"}).channelMissing);
}

} // namespace
