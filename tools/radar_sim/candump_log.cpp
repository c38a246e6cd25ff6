/*
 * Converts a SimFrame to a canlog::LogFrame and formats it through canlog's candump writer.
 */
#include "tools/radar_sim/candump_log.h"

namespace radar_sim {

canlog::LogFrame logFrameOf(const SimFrame& frame)
{
    canlog::LogFrame out;
    out.id = frame.id;
    out.extended = frame.extended;
    out.remote = frame.remote;
    // A length above 8 is cut to 8, and bytes from the length on are zeroed, e.g. length 3 clears
    // bytes 3 to 7.
    out.length = frame.length > 8 ? 8 : frame.length;
    if (!frame.remote)
        out.data = frame.data;
    for (unsigned i = out.length; i < 8; ++i)
        out.data[i] = 0;
    return out;
}

std::string formatCandumpLine(std::int64_t epochMicroseconds, const std::string& interfaceName, const SimFrame& frame)
{
    return canlog::formatCandumpLine(epochMicroseconds, interfaceName, logFrameOf(frame));
}

} // namespace radar_sim
