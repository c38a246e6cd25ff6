// The channel configuration file (KELVANORE_CAN_CONFIG). Either every line is taken or the file is
// refused with an error naming file and line; what is taken is a channel list the tools can use.

#include <set>
#include <string>
#include <string_view>

#include "canl2/channel_config.h"
#include "canl2/driver_registry.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const canl2::ConfigResult parsed = canl2::parseChannelConfig(text, "channels.conf", "/fuzz");
    if (!parsed.ok) {
        FUZZ_CHECK(parsed.error.starts_with("channels.conf:"));
        return 0;
    }
    std::set<std::string> names;
    for (const canl2::ChannelSpec& channel : parsed.config.channels) {
        FUZZ_CHECK(canl2::isKnownDriver(channel.driver));
        FUZZ_CHECK(!channel.name.empty() && channel.name.size() <= 79);
        FUZZ_CHECK(names.insert(channel.name).second);
        FUZZ_CHECK(channel.fifoSize >= 1 && channel.fifoSize <= canl2::kMaxFifoSize);
    }
    FUZZ_CHECK(parsed.channelLines == parsed.config.channels.size());
    return 0;
}
