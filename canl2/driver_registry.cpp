/*
 * Maps a channel entry's driver name to the function that opens that driver, through one fixed
 * table searched in order. The same table answers whether a name is known and supplies the list of
 * names for error texts.
 */
#include "canl2/driver_registry.h"

#include "canl2/replay.h"
#include "canl2/scripted_driver.h"
#include "canl2/socketcan_driver.h"
#include "canl2/virtual_bus.h"

#include <array>

namespace canl2 {
namespace {

using Factory = std::unique_ptr<Driver> (*)(const ChannelSpec&, std::string&);

// One table row: the name a channel file uses and the factory that opens the driver from the
// channel's spec, reporting any failure in the error string.
struct Entry {
    std::string_view name;
    Factory open;
};

// Alphabetical, so that error texts list the names in a stable order.
constexpr std::array<Entry, 4> kDrivers{{
    {"replay", openReplayDriver},
    {"scripted", openScriptedDriver},
    {"socketcan", openSocketCanDriver},
    {"virtual", openVirtualDriver},
}};

} // namespace

bool isKnownDriver(std::string_view name)
{
    for (const auto& entry : kDrivers)
        if (entry.name == name)
            return true;
    return false;
}

std::string knownDriverNames()
{
    std::string names;
    for (const auto& entry : kDrivers) {
        if (!names.empty())
            names += ", ";
        names += entry.name;
    }
    return names;
}

// The driver name must match a table name exactly, case included. The factory itself fills error
// when it fails.
std::unique_ptr<Driver> openDriver(const ChannelSpec& spec, std::string& error)
{
    for (const auto& entry : kDrivers)
        if (entry.name == spec.driver)
            return entry.open(spec, error);
    // For example, driver "can0" gives "unknown CAN driver 'can0' (known: replay, scripted,
    // socketcan, virtual)".
    error = "unknown CAN driver '" + spec.driver + "' (known: " + knownDriverNames() + ")";
    return nullptr;
}

} // namespace canl2
