/*
 * Turns candump-style channel arguments into a ChannelRequest and applies its id and error filters
 * to frames. Each part after the channel name is tried in turn as "j", as "#errmask" and as an id
 * filter, and the first that parses is kept.
 */
#include "tools/dump/channel_filter.h"

#include <charconv>

namespace dump {

namespace {

// The error class bits a filter may name (linux/can/error.h's CAN_ERR_MASK).
constexpr std::uint32_t kErrorClassBits = 0x1FFFFFFFu;
// An error frame of a channel that kept no class stands for any error on the wire: protocol
// violation, missing acknowledgement, bus error, transceiver (CAN_ERR_PROT | ACK | BUSERROR | TRX).
constexpr std::uint32_t kWireErrorClasses = 0x08u | 0x20u | 0x80u | 0x10u;

// Accepts one to eight hex digits and nothing else, so "1FFFFFFFF" and "12 " both fail.
bool parseHex(std::string_view text, std::uint32_t& value)
{
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, 16);
    return !text.empty() && text.size() <= 8 && error == std::errc() && stop == end;
}

bool parseIdFilter(std::string_view text, IdFilter& filter)
{
    // The first ':' or '~' splits id from mask: "123~7FF" gives id 0x123, mask 0x7FF, inverted.
    const std::size_t split = text.find_first_of(":~");
    if (split == std::string_view::npos)
        return false;
    const std::string_view id = text.substr(0, split);
    if (!parseHex(id, filter.id) || !parseHex(text.substr(split + 1), filter.mask))
        return false;
    filter.inverted = text[split] == '~';
    if (id.size() == 8)
        filter.id |= kExtendedFlag; // candump: an id of 8 digits is an extended one
    filter.mask &= ~kErrorFlag;      // error frames never pass through id filters
    return true;
}

} // namespace

bool parseChannelRequest(std::string_view text, ChannelRequest& request, std::string& error)
{
    request = ChannelRequest{};
    const std::size_t comma = text.find(',');
    // Without a comma the whole text is the name and the loop below does not run. An empty part,
    // as from a trailing comma, fails as a bad filter, and a later "#" replaces an earlier one.
    request.channel = std::string(text.substr(0, comma));
    if (request.channel.empty()) {
        error = "the channel name is empty in '" + std::string(text) + "'";
        return false;
    }
    for (std::size_t at = comma; at != std::string_view::npos;) {
        const std::size_t next = text.find(',', at + 1);
        const std::string_view part = text.substr(at + 1, next == std::string_view::npos ? next : next - at - 1);
        at = next;
        IdFilter filter;
        std::uint32_t mask = 0;
        if (part == "j" || part == "J") {
            request.joined = true;
        } else if (part.starts_with('#') && parseHex(part.substr(1), mask)) {
            request.errorMask = mask & kErrorClassBits;
        } else if (parseIdFilter(part, filter)) {
            request.filters.push_back(filter);
        } else {
            error = "bad filter '" + std::string(part) + "' for " + request.channel
                    + ": expected id:mask, id~mask, #errmask or j (hexadecimal)";
            return false;
        }
    }
    return true;
}

bool passesIdFilters(const ChannelRequest& request, std::uint32_t frameId)
{
    if (request.filters.empty())
        return true;
    // Without "j" the first match passes; with it the first miss fails. Running out of filters
    // means no match under OR, so false, or every match under AND, so true.
    for (const IdFilter& filter : request.filters) {
        const bool match = ((frameId & filter.mask) == (filter.id & filter.mask)) != filter.inverted;
        if (match && !request.joined)
            return true;
        if (!match && request.joined)
            return false;
    }
    return request.joined;
}

bool passesErrorFilter(const ChannelRequest& request, std::uint32_t errorClass, bool printAll)
{
    if (!request.errorMask)
        return printAll;
    // Without a mask, --errors alone decides. A class of 0 is read as any wire error, so "#80"
    // passes such a frame.
    return ((errorClass != 0 ? errorClass : kWireErrorClasses) & *request.errorMask) != 0;
}

} // namespace dump
