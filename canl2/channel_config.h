#pragma once
// Which channels exist: the drivers' configuration, not the programs'.
//
// Without configuration: every SocketCAN interface in interface order, then the two channels
// "virtual-1" and "virtual-2" on the virtual bus "default".
//
// With KELVANORE_CAN_CONFIG naming a file, that file lists the channels, one per line, in the
// order of the channel list:
//
//   # driver   name        bus / interface / script   serial  type  channel  [options]
//   socketcan  can0        can0                       1001    5     1
//   virtual    virtual-1   default                    0       0     1        fifo=8192
//   scripted   bench-A     scripts/bench-a.txt        42      7     2
//   replay     bench-log   logs/monday.log            0       0     3        speed=2 loop
//
//   driver     "replay", "socketcan", "virtual" or "scripted"
//   name       the channel name the programs see and open (at most 79 characters, unique)
//   third      SocketCAN: the network interface; virtual: the bus name (letters, digits, '.',
//              '_', '-'); scripted: the script file, replay: the log (see replay.h), both
//              relative to the configuration file's folder
//   serial, type, channel
//              serial number, device type and physical channel number shown in the channel list
//              (decimal or 0x hexadecimal)
//   fifo=N     receive FIFO size in results (default 4096, 1 … 1048576)
//   nowait     as on a real bus: the channel never holds a sender back. Without it a full FIFO
//              gives its reader a grace time and the virtual bus waits for the channel; with it a
//              reader that falls behind loses the newest results at its FIFO at once (counted as
//              dropped), and a channel a whole ring behind loses the oldest frames (lost on the bus).
//   speed=X    replay only: X times the recorded pace, 0.1 … 100, or "max" (default 1)
//   loop       replay only: from the start again at the end of the log
//   interface=NAME  replay only: only the frames of this interface of the log (a log of several buses)
//
// '#' starts a comment; blank lines are ignored. One more line form exists for tests:
//   fail CANL2_get_all_CAN_channels <code>
// makes the channel list call report the channels but return <code>.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace canl2 {

inline constexpr const char* kConfigVariable = "KELVANORE_CAN_CONFIG";
inline constexpr std::size_t kDefaultFifoSize = 4096;
inline constexpr std::size_t kMaxFifoSize = 1u << 20;

struct ChannelSpec {
    std::string driver;
    std::string name;
    std::string target;        // bus, interface or script
    std::string baseDirectory; // where relative script paths start
    std::uint32_t serialNumber = 0;
    std::uint32_t deviceType = 0;
    std::uint32_t channelNumber = 0;
    std::size_t fifoSize = kDefaultFifoSize;
    bool noWait = false;       // the "nowait" option
    double replaySpeed = 1;    // the "speed=" option; 0 = "max"
    bool replayLoop = false;   // the "loop" option
    std::string replayInterface; // the "interface=" option: only that interface of the log; empty: all
    bool replayPaused = false; // not in the file: the replay waits to be started (replay.h)
};

struct ChannelConfig {
    std::vector<ChannelSpec> channels;
    int listFailure = 0; // non-zero: the channel list call fails with it
};

struct ConfigResult {
    bool ok = false;
    ChannelConfig config;
    std::string error;            // "<file>:<line>: <what>" when not ok
    std::size_t channelLines = 0; // channel lines seen, also when not ok
};

ConfigResult parseChannelConfig(std::string_view text, std::string_view sourceName,
                                const std::string& baseDirectory);
ChannelConfig defaultChannelConfig();
// The configuration in force now: the file named by KELVANORE_CAN_CONFIG, or the default; a
// process's own replay channel (replay.h) comes first.
ConfigResult loadChannelConfig();

} // namespace canl2
