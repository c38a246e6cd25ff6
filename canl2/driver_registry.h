#pragma once
// Driver name -> driver factory.

#include "canl2/channel_config.h"
#include "canl2/driver.h"

#include <memory>
#include <string>
#include <string_view>

namespace canl2 {

bool isKnownDriver(std::string_view name);
std::string knownDriverNames(); // "replay, scripted, socketcan, virtual"

// Opens the driver the channel entry names; on failure returns null and says why in error
// (an unknown driver name is named there).
std::unique_ptr<Driver> openDriver(const ChannelSpec& spec, std::string& error);

} // namespace canl2
