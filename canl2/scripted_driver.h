#pragma once
// The scripted driver: a channel whose read results, version answers and failures come from a
// text file, and whose sends are written to another. For tests that need exact, repeatable bus
// behaviour: error frames, bus states, failing calls.
//
// Script format, one item per line; '#' starts a comment:
//
//   version <software> <firmware> <hardware> <fifth> <chip>   answers of CANL2_get_version
//   fail <call> <code>      every call of <call> fails with <code> (non-zero); <call> is one of
//                           INIL2_initialize_channel, CANL2_initialize_fifo_mode, CANL2_send_data,
//                           CANL2_get_version, INIL2_close_channel. A failing close still closes.
//   sends <file>            where sends are appended (relative to the script's folder);
//                           default: the script's path with ".sends" added
//
// and, in the order CANL2_read_ac returns them once FIFO mode has started:
//
//   std-data <id> <dlc> <bytes...>   1     ack-std-data <id> <dlc> <bytes...>    3
//   std-remote <id> <dlc>            2     ack-std-remote <id> <dlc>             8
//   ext-data <id> <dlc> <bytes...>   9     ack-ext-data <id> <dlc> <bytes...>   10
//   ext-remote <id> <dlc>           12     ack-ext-remote <id> <dlc>            11
//   bus-state <state>                5     error-frame                          15
//   nothing                          0 (ends the reader's drain; the rest follows on the next signal)
//   result <code> [<id> <dlc> <bytes...>]   any other result, e.g. 4, 16, or a negative error
//   await-send                       the reads after it come only after the channel's next send
//
// <id>, <dlc>, <state> and <code> are decimal or 0x hexadecimal; data bytes are two hex digits
// each, exactly <dlc> of them. Any read line may end in t=<microseconds> to fix its time stamp;
// without it the time of reception is used. After the last line nothing more arrives.
//
// Every send is appended to the sends file as one line in the read-line syntax, e.g.
// "std-data 0x300 8 01 02 03 04 05 06 07 08", and flushed at once.

#include "canl2/channel_config.h"
#include "canl2/driver.h"

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace canl2 {

// The calls a script can make fail.
enum class Call { InitializeChannel, InitializeFifoMode, SendData, GetVersion, CloseChannel };

struct ScriptItem {
    bool awaitSend = false;
    bool fixedTimeStamp = false;
    BusEvent event;
};

struct Script {
    VersionInfo version;
    std::map<Call, int> failures;
    std::string sendsPath;
    std::vector<ScriptItem> items;
};

struct ScriptResult {
    bool ok = false;
    Script script;
    std::string error; // "<file>:<line>: <what>"
};

ScriptResult parseScript(std::string_view text, const std::string& scriptPath);
// One send as the sends file records it.
std::string formatSentFrame(const Frame& frame);

// spec.target is the script file, relative to spec.baseDirectory.
std::unique_ptr<Driver> openScriptedDriver(const ChannelSpec& spec, std::string& error);

} // namespace canl2
