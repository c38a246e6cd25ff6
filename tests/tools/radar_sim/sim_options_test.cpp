/*
 * Checks the simulator's command-line parsing. With no arguments the defaults apply, and each
 * option given reaches its own field. The boot-code options set their flags, and --reset-after
 * given alone also sets sidAfterReset. --help wins over the other options, and the usage text
 * names every option. Every bad input gives an Error outcome whose message is not empty and, for
 * some cases, names the option or the fault. parseOptions returns a ParseOutcome whose kind is
 * Run, Help or Error; options is read only after a Run outcome.
 */
#include "tools/radar_sim/sim_options.h"

#include <gtest/gtest.h>

using namespace radar_sim;

namespace {

// Takes the arguments by value, so each test can pass a brace list of string literals directly.
ParseOutcome parse(std::vector<std::string> args)
{
    return parseOptions(args);
}

TEST(SimOptions, DefaultsAreNineSensorsOnTheDefaultBus)
{
    const ParseOutcome outcome = parse({});
    ASSERT_EQ(outcome.kind, ParseOutcome::Kind::Run);
    const SimOptions& o = outcome.options;
    EXPECT_EQ(o.bus, "default");
    EXPECT_TRUE(o.socketCan.empty());
    // Without --sensors, all nine sensors run, in ascending order.
    EXPECT_EQ(o.sensors, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(o.periodMs, 50);
    EXPECT_FALSE(o.seed);
    EXPECT_FALSE(o.maxRate);
    EXPECT_FALSE(o.quiet);
}

TEST(SimOptions, EveryOptionIsTaken)
{
    // Mixes the "--name value" and "--name=value" forms, and passes the largest unsigned 64-bit
    // seed so that an overflowing parse would show.
    const ParseOutcome outcome =
        parse({"--bus", "bench", "--socketcan=vcan0", "--sensors", "9,2-4", "--period", "20", "--objects=8", "--seed",
               "18446744073709551615", "--duration", "1.5", "--count", "100", "--rate", "max", "--unscaled", "--stray",
               "3", "--drop-cycle-start", "5", "--bad-handshake", "answer", "--log", "out.log", "--quiet", "--real-bus",
               "--duplicate-id", "3", "--jitter=12", "--silent-after", "2.5"});
    ASSERT_EQ(outcome.kind, ParseOutcome::Kind::Run) << outcome.message;
    const SimOptions& o = outcome.options;
    EXPECT_EQ(o.bus, "bench");
    EXPECT_EQ(o.socketCan, "vcan0");
    // Items keep the order they are given in, and ranges expand in place: "9,2-4" gives 9, 2, 3,
    // 4.
    EXPECT_EQ(o.sensors, (std::vector<int>{9, 2, 3, 4}));
    EXPECT_EQ(o.periodMs, 20);
    EXPECT_EQ(o.objects, 8);
    EXPECT_EQ(o.seed, 18446744073709551615ull);
    EXPECT_EQ(o.durationSeconds, 1.5);
    EXPECT_EQ(o.cycleCount, 100u);
    EXPECT_TRUE(o.maxRate);
    EXPECT_TRUE(o.unscaled);
    EXPECT_EQ(o.strayEvery, 3);
    EXPECT_EQ(o.dropCycleStartEvery, 5);
    EXPECT_EQ(o.badHandshake, BadHandshake::Answer);
    EXPECT_EQ(o.logFile, "out.log");
    EXPECT_TRUE(o.quiet);
    EXPECT_TRUE(o.realBus);
    EXPECT_EQ(o.duplicateId, 3);
    EXPECT_EQ(o.jitterMs, 12);
    EXPECT_EQ(o.silentAfterSeconds, 2.5);
}

TEST(SimOptions, BootCodeOptionsAreTakenAndAResetByItselfImpliesTheWaitForIt)
{
    const ParseOutcome outcome = parse({"--factory-sid", "1", "--reset-after", "250", "--no-answer"});
    ASSERT_EQ(outcome.kind, ParseOutcome::Kind::Run) << outcome.message;
    EXPECT_EQ(outcome.options.factorySid, 1);
    EXPECT_EQ(outcome.options.resetAfterMs, 250);
    // sidAfterReset is true although --sid-after-reset was not passed, because --reset-after
    // implies it.
    EXPECT_TRUE(outcome.options.sidAfterReset);
    EXPECT_TRUE(outcome.options.noAnswer);
    const SimOptions defaults = parse({}).options;
    EXPECT_FALSE(defaults.factorySid);
    EXPECT_FALSE(defaults.sidAfterReset);
    EXPECT_FALSE(defaults.noAnswer);
}

TEST(SimOptions, HelpWinsAndDocumentsTheOptions)
{
    // --help still gives Help when it follows another valid option.
    EXPECT_EQ(parse({"--period", "20", "--help"}).kind, ParseOutcome::Kind::Help);
    const std::string usage = usageText();
    for (const char* option : {"--bus", "--socketcan", "--sensors", "--period", "--objects", "--seed", "--duration",
                               "--count", "--rate", "--unscaled", "--stray", "--drop-cycle-start", "--bad-handshake",
                               "--log", "--quiet", "--real-bus", "--help", "--duplicate-id", "--jitter", "--silent-after",
                               "--factory-sid", "--sid-after-reset", "--reset-after", "--no-answer"})
        EXPECT_NE(usage.find(option), std::string::npos) << option;
}

TEST(SimOptions, BadInputIsAnErrorThatNamesIt)
{
    // Each entry holds one mistake. The cases are sensor lists out of 1 to 9, duplicated,
    // reversed, with an empty item or empty; zero, negative, non-numeric or too large values; and
    // a NaN duration. The rest are an unknown option, a missing value, a value given to a flag, an
    // empty bus name, a bare argument, and --factory-sid together with --replay.
    const std::vector<std::vector<std::string>> bad = {
        {"--sensors", "0"}, {"--sensors", "10"}, {"--sensors", "1,1"}, {"--sensors", "3-2"}, {"--sensors", "1,,2"},
        {"--sensors", ""}, {"--period", "0"}, {"--period", "50ms"}, {"--objects", "9"}, {"--objects", "0"},
        {"--seed", "-1"}, {"--duration", "0"}, {"--duration", "nan"}, {"--duration", "9.3e9"}, {"--count", "0"}, {"--rate", "fast"},
        {"--stray", "0"}, {"--bad-handshake", "both"}, {"--frobnicate"}, {"--period"}, {"--quiet=1"},
        {"--bus", ""}, {"stray-argument"}, {"--duplicate-id", "0"}, {"--duplicate-id", "10"}, {"--jitter", "-1"},
        {"--jitter", "10001"}, {"--silent-after", "-1"}, {"--silent-after", "soon"}, {"--factory-sid", "0"},
        {"--factory-sid", "10"}, {"--reset-after", "-5"}, {"--reset-after", "600001"}, {"--no-answer=yes"},
        {"--replay", "x.log", "--factory-sid", "2"},
    };
    for (const auto& args : bad) {
        const ParseOutcome outcome = parse(args);
        // args[0] identifies the case in a failure message.
        EXPECT_EQ(outcome.kind, ParseOutcome::Kind::Error) << args[0];
        EXPECT_FALSE(outcome.message.empty()) << args[0];
    }
    // The messages are matched by substring: the option name, "twice" for a repeated sensor, and
    // the upper bound for --duration.
    EXPECT_NE(parse({"--objects", "9"}).message.find("--objects"), std::string::npos);
    EXPECT_NE(parse({"--sensors", "1,1"}).message.find("twice"), std::string::npos);
    EXPECT_NE(parse({"--duration", "9.3e9"}).message.find("--duration must be at most"), std::string::npos);
}

} // namespace
