#pragma once
// What candump takes after an interface name, "CHANNEL[,id:mask][,id~mask][,#errmask][,j]…", with
// candump's meaning, so a can-utils user's filters let the same frames through:
//
//   id:mask   passes a frame when  frameId & mask == id & mask
//   id~mask   passes a frame when  frameId & mask != id & mask
//   #errmask  error frames and bus states whose error class bits meet errmask (linux/can/error.h)
//   j         all id filters must pass (AND), not any of them (the default, OR)
//
// frameId is the identifier with Linux's flags: 0x80000000 for an extended frame, 0x40000000 for a
// remote one. An id of 8 hex digits sets the extended flag in id, as candump does; the mask decides
// whether the flags are compared at all ("123:7FF" passes standard 0x123 and extended 0x00000123
// alike, "123:C00007FF" only the standard data frame). Without an id filter every frame passes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dump {

inline constexpr std::uint32_t kExtendedFlag = 0x80000000u;
inline constexpr std::uint32_t kRemoteFlag = 0x40000000u;
inline constexpr std::uint32_t kErrorFlag = 0x20000000u;

struct IdFilter {
    std::uint32_t id = 0;
    std::uint32_t mask = 0;
    bool inverted = false; // "~"
};

struct ChannelRequest {
    std::string channel;
    std::vector<IdFilter> filters;
    bool joined = false;                   // "j": AND instead of OR
    std::optional<std::uint32_t> errorMask; // "#errmask"
};

// False with `error` saying which part of `text` is wrong.
bool parseChannelRequest(std::string_view text, ChannelRequest& request, std::string& error);

// `frameId`: the identifier with the flags above.
bool passesIdFilters(const ChannelRequest& request, std::uint32_t frameId);

// `errorClass`: an error frame's class bits (without kErrorFlag); `printAll` is --errors.
bool passesErrorFilter(const ChannelRequest& request, std::uint32_t errorClass, bool printAll);

} // namespace dump
