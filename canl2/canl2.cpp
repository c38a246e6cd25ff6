// The CAN Layer 2 calls: a process-wide table of open channels behind integer handles.

#include "canl2/canl2.h"

#include "canl2/channel.h"
#include "canl2/channel_config.h"
#include "canl2/channel_lock.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace canl2 {
namespace {

// Kept per thread, so threads calling at once never overwrite each other's error text;
// lastErrorText points into the caller's own copy.
thread_local std::string t_lastError;

// The mutex guards both the map and nextHandle. Entries are shared, so a call that already found a
// channel keeps it alive while another thread closes the handle.
struct OpenChannels {
    std::mutex mutex;
    std::map<CanHandle, std::shared_ptr<Channel>> byHandle;
    CanHandle nextHandle = 1; // handles are never reused, so a closed one stays recognisable
};

// Never destroyed: channels still open at exit belong to the process until its end, and the
// kernel releases their locks and buses then.
OpenChannels& openChannels()
{
    // Allocated and never deleted, so no destructor runs at exit while other threads may still use
    // channels.
    static auto* table = new OpenChannels;
    return *table;
}

// Records the text and returns the code unchanged, so each call can end with return fail(...).
int fail(int code, std::string text)
{
    t_lastError = std::move(text);
    return code;
}

int fail(Result result)
{
    return fail(result.code, std::move(result.text));
}

// Only success clears the text.
int succeed()
{
    t_lastError.clear();
    return 0;
}

// Finds the channel; code is kErrorChannelClosed for a handle that was closed.
std::shared_ptr<Channel> findChannel(CanHandle handle, int& code)
{
    auto& table = openChannels();
    std::lock_guard lock(table.mutex);
    if (const auto it = table.byHandle.find(handle); it != table.byHandle.end())
        return it->second;
    // Any handle below nextHandle was issued once, so a missing one counts as closed: with
    // nextHandle 4, handle 2 gives kErrorChannelClosed, while 0 or 7 gives kErrorInvalidHandle.
    code = handle >= 1 && handle < table.nextHandle ? kErrorChannelClosed : kErrorInvalidHandle;
    t_lastError = code == kErrorChannelClosed ? "channel handle " + std::to_string(handle) + " was closed"
                                              : "no channel with handle " + std::to_string(handle);
    return nullptr;
}

// Linear search for an exact name; if two specs share a name, the first one wins.
const ChannelSpec* findSpec(const ChannelConfig& config, const char* name)
{
    for (const auto& spec : config.channels)
        if (spec.name == name)
            return &spec;
    return nullptr;
}

} // namespace

const char* lastErrorText()
{
    return t_lastError.c_str();
}

} // namespace canl2

using namespace canl2;

int CANL2_get_all_CAN_channels(std::uint32_t bufferSize, std::uint32_t* requiredSize,
                               std::uint32_t* channelCount, ChannelInfo* buffer)
{
    if (requiredSize == nullptr || channelCount == nullptr)
        return fail(kErrorArgument, "CANL2_get_all_CAN_channels: size and count are required");
    const auto loaded = loadChannelConfig();
    // Even on failure, count and size are reported from the channel lines read, e.g. 3 lines give
    // 291 bytes at 97 bytes each.
    if (!loaded.ok) {
        *channelCount = static_cast<std::uint32_t>(loaded.channelLines);
        *requiredSize = static_cast<std::uint32_t>(loaded.channelLines * sizeof(ChannelInfo));
        return fail(kErrorConfiguration, loaded.error);
    }
    const auto& channels = loaded.config.channels;
    // For example, two channels need 194 bytes.
    const auto needed = static_cast<std::uint32_t>(channels.size() * sizeof(ChannelInfo));
    *channelCount = static_cast<std::uint32_t>(channels.size());
    *requiredSize = needed;
    // The scripted failure comes after the size and count are written, so a caller still learns
    // them.
    if (loaded.config.listFailure != 0)
        return fail(loaded.config.listFailure, "scripted failure of CANL2_get_all_CAN_channels");
    // Only the exact pair of size 0 and no buffer is the size query; a non-zero size with no
    // buffer fails below.
    if (bufferSize == 0 && buffer == nullptr)
        return succeed(); // the size query
    if (buffer == nullptr)
        return fail(kErrorArgument, "CANL2_get_all_CAN_channels: no buffer");
    if (bufferSize < needed)
        return fail(kErrorBufferTooSmall, "channel list needs " + std::to_string(needed) + " bytes, buffer has " +
                                              std::to_string(bufferSize));
    for (std::size_t i = 0; i < channels.size(); ++i) {
        ChannelInfo info{};
        info.serialNumber = channels[i].serialNumber;
        info.deviceType = channels[i].deviceType;
        info.channelNumber = channels[i].channelNumber;
        // The flag reports whether any process holds the channel, this one included.
        info.open = isChannelHeld(channels[i].name) ? 1 : 0;
        // info was zero-initialised and at most 79 characters are copied, so the name always ends
        // in NUL; longer names are cut.
        std::strncpy(info.name, channels[i].name.c_str(), sizeof info.name - 1);
        std::memcpy(&buffer[i], &info, sizeof info);
    }
    return succeed();
}

int INIL2_initialize_channel(CanHandle* handle, const char* channelName)
{
    if (handle == nullptr || channelName == nullptr)
        return fail(kErrorArgument, "INIL2_initialize_channel: handle and name are required");
    const auto loaded = loadChannelConfig();
    if (!loaded.ok)
        return fail(kErrorConfiguration, loaded.error);
    const ChannelSpec* spec = findSpec(loaded.config, channelName);
    if (spec == nullptr)
        return fail(kErrorUnknownChannel, std::string("no CAN channel named '") + channelName + "'");

    std::unique_ptr<Channel> channel;
    // A failed open, such as a channel already held, adds nothing to the table and uses up no
    // handle.
    if (Result result = Channel::open(*spec, channel); result.failed())
        return fail(std::move(result));

    auto& table = openChannels();
    // The handle is taken and the channel stored under one lock, so two threads opening at once
    // never get the same handle.
    std::lock_guard lock(table.mutex);
    *handle = table.nextHandle++;
    table.byHandle.emplace(*handle, std::move(channel));
    return succeed();
}

int CANL2_initialize_fifo_mode(CanHandle handle, const FifoModeConfig* config)
{
    if (config == nullptr)
        return fail(kErrorArgument, "CANL2_initialize_fifo_mode: no configuration");
    int code = 0;
    // findChannel has already set the error text, so only its code is passed on.
    const auto channel = findChannel(handle, code);
    if (!channel)
        return code;
    if (Result result = channel->startFifoMode(*config); result.failed())
        return fail(std::move(result));
    return succeed();
}

int CANL2_read_ac(CanHandle handle, ReceiveRecord* record)
{
    if (record == nullptr)
        return fail(kErrorArgument, "CANL2_read_ac: no record");
    int code = 0;
    const auto channel = findChannel(handle, code);
    if (!channel)
        return code;
    Result result = channel->read(*record);
    // Zero and positive results are result kinds, returned as they are without touching the error
    // text; only negative codes are recorded.
    if (result.code < 0)
        return fail(result.code, "CANL2_read_ac: " + result.text);
    return result.code;
}

namespace {

int sendFrame(CanHandle handle, const Frame& frame)
{
    // The range check comes before the lookup, so a bad frame fails with kErrorArgument even on a
    // closed handle.
    const std::uint32_t maxId = frame.extended ? 0x1FFFFFFFu : 0x7FFu;
    if (frame.id > maxId || frame.dlc > 8)
        return fail(kErrorArgument, "identifier or length out of range");
    int code = 0;
    const auto channel = findChannel(handle, code);
    if (!channel)
        return code;
    if (Result result = channel->send(frame); result.failed())
        return fail(std::move(result));
    return succeed();
}

bool formatValid(int format)
{
    return format == kFormatStandard || format == kFormatExtended;
}

} // namespace

int CANL2_send_data(CanHandle handle, std::uint32_t identifier, int format, int length, const std::uint8_t* data)
{
    // Zero length may come with a null data pointer; any other length needs data.
    if (!formatValid(format) || length < 0 || length > 8 || (length > 0 && data == nullptr))
        return fail(kErrorArgument, "CANL2_send_data: bad format, length or data");
    Frame frame;
    frame.id = identifier;
    frame.extended = format == kFormatExtended;
    frame.dlc = static_cast<std::uint8_t>(length);
    if (length > 0)
        std::memcpy(frame.data.data(), data, static_cast<std::size_t>(length));
    return sendFrame(handle, frame);
}

int CANL2_send_remote(CanHandle handle, std::uint32_t identifier, int format, int length)
{
    if (!formatValid(format) || length < 0 || length > 8)
        return fail(kErrorArgument, "CANL2_send_remote: bad format or length");
    Frame frame;
    frame.id = identifier;
    frame.extended = format == kFormatExtended;
    frame.remote = true;
    // A remote frame carries a length but no data bytes.
    frame.dlc = static_cast<std::uint8_t>(length);
    return sendFrame(handle, frame);
}

int CANL2_get_version(CanHandle handle, std::uint32_t* software, std::uint32_t* firmware, std::uint32_t* hardware,
                      std::uint32_t* fifth, std::uint32_t* chip)
{
    if (!software || !firmware || !hardware || !fifth || !chip)
        return fail(kErrorArgument, "CANL2_get_version: every result pointer is required");
    int code = 0;
    const auto channel = findChannel(handle, code);
    if (!channel)
        return code;
    VersionInfo version;
    if (Result result = channel->version(version); result.failed())
        return fail(std::move(result));
    *software = version.software;
    *firmware = version.firmware;
    *hardware = version.hardware;
    *fifth = version.fifth;
    *chip = version.chip;
    return succeed();
}

int INIL2_close_channel(CanHandle handle)
{
    // The channel is moved out and erased under the lock, so no later lookup finds it while it
    // closes; other threads that hold it keep it alive.
    std::shared_ptr<Channel> channel;
    {
        auto& table = openChannels();
        std::lock_guard lock(table.mutex);
        if (const auto it = table.byHandle.find(handle); it != table.byHandle.end()) {
            channel = std::move(it->second);
            table.byHandle.erase(it);
        }
    }
    if (!channel) {
        int code = 0;
        // Called only to sort the missing handle into closed or invalid and to set the text.
        findChannel(handle, code);
        return code;
    }
    // Closed outside the table lock: the close joins the driver thread.
    if (const int failure = channel->close(); failure != 0)
        return fail(failure, "scripted failure of INIL2_close_channel");
    return succeed();
}

int CANL2_get_fifo_counters(CanHandle handle, ChannelCounters* counters)
{
    if (counters == nullptr)
        return fail(kErrorArgument, "CANL2_get_fifo_counters: no counters");
    int code = 0;
    const auto channel = findChannel(handle, code);
    if (!channel)
        return code;
    *counters = channel->counters();
    // The counters are copied into the caller's record in one assignment, giving their values as
    // of this call.
    return succeed();
}
