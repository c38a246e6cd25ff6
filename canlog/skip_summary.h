#pragma once
// What a reading skipped, said once at its end: one line per kind, so that a log whose frames are
// partly CAN FD or error frames never passes for a whole one. Malformed lines are reported one by
// one as they come; their line here is the total.

#include <string>
#include <vector>

#include "canlog/log_reader.h"

namespace canlog {

// "<name>: 2 CAN FD frames skipped", "<name>: 1 error frame skipped", "<name>: 3 other events
// skipped", "<name>: 4 malformed lines skipped": the kinds that occurred, in that order.
std::vector<std::string> skipSummary(const std::string& name, const LogCounts& counts);

} // namespace canlog
