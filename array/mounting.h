#pragma once
// The mounting file: where each sensor sits on the vehicle and where it looks.
//
//     # comment (also after a line's fields)
//     vehicle 4.6 1.9          length_m width_m: drawn as a rectangle about the origin
//     reference 1              the sensor whose pose is trusted (default: the lowest SID)
//     1  2.3 -0.95 -45 front-left    SID x_m y_m yaw_deg [name]
//
// Frames and angles as in sensor_pose.h. A bad line is reported as "file:line: what" and left out;
// everything valid is kept, so a view still opens with it.

#include <array>
#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <vector>

#include "array/sensor_pose.h"
#include "protocol/identifiers.h"

namespace sensor_array {

// A mounting file is a few lines; a larger one is refused rather than read.
inline constexpr std::uintmax_t kMaxMountingFileBytes = 65536;
// Positions further than this from the vehicle's origin are taken for a typo.
inline constexpr double kMaxMountingMetres = 100.0;

struct SensorMount {
    Pose pose;
    std::string name; // may be empty
};

struct VehicleOutline {
    double length = 0; // m, along x
    double width = 0;  // m, along y
};

struct Mounting {
    std::array<std::optional<SensorMount>, kSensorCount> sensors;
    std::optional<VehicleOutline> vehicle;
    int reference = 0;  // 0: the lowest SID
    std::string source; // the file read; empty for the line of lineMounting()

    const SensorMount* sensor(int sid) const
    {
        return isValidSensor(sid) && sensors[sid - 1] ? &*sensors[sid - 1] : nullptr;
    }
    // The reference sensor, or 0 when no sensor is mounted.
    int referenceSid() const;
};

struct MountingLoad {
    Mounting mounting;
    std::vector<std::string> errors; // "file:line: what", in file order
};

// Reads a mounting file's text; `name` is what the errors call it.
MountingLoad parseMounting(std::istream& in, const std::string& name);
// Reads the file at `path`; one that cannot be opened, is no regular file or is larger than
// kMaxMountingFileBytes is an error and gives the line of lineMounting().
MountingLoad loadMountingFile(const std::string& path);

// Which mounting file to read: `arrayVariable` (KELVANORE_ARRAY) when set and not empty, else
// array.conf beside `channelFile` (KELVANORE_CAN_CONFIG) when that file exists; empty: none.
std::string defaultMountingPath(const char* arrayVariable, const char* channelFile);

// Without a file: the nine sensors side by side along the vehicle's y axis, 1 m apart, all looking
// forward, so the array view still shows every sensor.
Mounting lineMounting();

} // namespace sensor_array
