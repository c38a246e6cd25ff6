/*
 * Builds the end-of-reading skip report: one line per nonzero counter, in the table's fixed order,
 * with the singular noun for a count of 1.
 */
#include "canlog/skip_summary.h"

namespace canlog {

std::vector<std::string> skipSummary(const std::string& name, const LogCounts& counts)
{
    const struct {
        std::uint64_t count;
        const char* one;
        const char* many;
    } kinds[] = {
        {counts.canFdFrames, "CAN FD frame", "CAN FD frames"},
        {counts.errorFrames, "error frame", "error frames"},
        {counts.otherEvents, "other event", "other events"},
        {counts.malformedLines, "malformed line", "malformed lines"},
    };
    std::vector<std::string> lines;
    for (const auto& kind : kinds) {
        // A kind with a count of 0 gives no line, so a reading that skipped nothing yields an
        // empty vector.
        if (kind.count != 0)
            lines.push_back(name + ": " + std::to_string(kind.count) + " " + (kind.count == 1 ? kind.one : kind.many)
                            + " skipped");
    }
    return lines;
}

} // namespace canlog
