#pragma once
// The simulator's array options: --array FILE (one world seen by every sensor of a mounting file),
// --mount-error SID:yaw_deg[:dx_m:dy_m] (that sensor mounted off its planned pose: the world is the
// truth, the file the plan) and --wave SID (an object at 0.5 m in front of that sensor now and then).

#include <string>
#include <vector>

#include "array/mounting.h"
#include "array/pose_solver.h"

namespace radar_sim {

struct MountError {
    int sid = 0;
    sensor_array::PoseError error;
};

struct ArrayOptions {
    std::string file;                    // empty: each sensor has a world of its own
    sensor_array::Mounting mounting;     // read from `file` once the options are parsed
    std::vector<MountError> mountErrors;
    int waveSid = 0;                     // 0: nobody waves

    bool enabled() const { return !file.empty(); }
};

// Handles one of the three options; false when `option` is none of them. `error` is set when the
// value is bad.
bool parseArrayOption(const std::string& option, const std::string& value, ArrayOptions& array, std::string& error);

// After all options: reads the mounting file (its errors, by file and line, fail the command line:
// a simulator should not run a half-read rig), checks the SIDs named, and makes `sensors` the
// mounted ones unless --sensors was given (then each must be mounted). Empty when all is well.
std::string finishArrayOptions(ArrayOptions& array, std::vector<int>& sensors, bool sensorsGiven);

// The lines of --help.
const char* arrayUsageText();

} // namespace radar_sim
