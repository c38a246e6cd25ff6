/*
 * Parses --array, --mount-error and --wave into ArrayOptions one option at a time, then checks
 * them together once every option is read. parseArrayOption checks only each value's form, its
 * ranges and repeated SIDs. finishArrayOptions must run after all options: it loads the mounting
 * file, checks that every SID named is mounted, and fills or checks the sensor list. Every problem
 * comes back as a one-line text for the caller to print.
 */
#include "tools/radar_sim/array_options.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <sstream>

namespace radar_sim {

namespace {

// The text must be consumed whole by from_chars and give a finite number, so "1.5x", "" and "inf"
// all fail; from_chars also rejects a leading '+'.
bool parseDouble(const std::string& text, double& value)
{
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end && std::isfinite(value);
}

// Same whole-text rule as parseDouble, and the number must also pass isValidSensor.
bool parseSid(const std::string& text, int& sid)
{
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, sid);
    return ec == std::errc() && ptr == end && isValidSensor(sid);
}

// The value is split on ':', so "3:-2:0.1:0" gives four fields. Only two or four fields are
// allowed, with yaw within ±180 degrees and dx, dy within ±10 m. With two fields, dx and dy keep
// PoseError's defaults.
bool parseMountError(const std::string& value, MountError& mount)
{
    std::vector<std::string> fields;
    std::istringstream in(value);
    for (std::string field; std::getline(in, field, ':');)
        fields.push_back(field);
    if (fields.size() != 2 && fields.size() != 4)
        return false;
    if (!parseSid(fields[0], mount.sid) || !parseDouble(fields[1], mount.error.yawDeg) || std::abs(mount.error.yawDeg) > 180)
        return false;
    if (fields.size() == 4
        && (!parseDouble(fields[2], mount.error.dx) || !parseDouble(fields[3], mount.error.dy)
            || std::abs(mount.error.dx) > 10 || std::abs(mount.error.dy) > 10))
        return false;
    return true;
}

} // namespace

// Returns true for each of its three options even when the value is bad, so the caller must look
// at `error`, not the return value, to know whether the value was taken.
bool parseArrayOption(const std::string& option, const std::string& value, ArrayOptions& array, std::string& error)
{
    if (option == "--array") {
        array.file = value;
        if (value.empty())
            error = "--array needs a mounting file";
    } else if (option == "--mount-error") {
        MountError mount;
        // A repeat is found by comparing SIDs with the mount errors already taken, so "3:5" then
        // "3:-2" fails on the second.
        if (!parseMountError(value, mount))
            error = "bad value \"" + value + "\" for --mount-error: use SID:yaw_deg[:dx_m:dy_m], e.g. 3:5 or 3:-2:0.1:0";
        else if (std::any_of(array.mountErrors.begin(), array.mountErrors.end(), [&](const MountError& m) { return m.sid == mount.sid; }))
            error = "--mount-error names SID " + std::to_string(mount.sid) + " twice";
        else
            array.mountErrors.push_back(mount);
    } else if (option == "--wave") {
        if (!parseSid(value, array.waveSid))
            error = "bad value \"" + value + "\" for --wave: use a SID 1 to 9";
    } else {
        return false;
    }
    return true;
}

// Returns the first problem found, or an empty string.
std::string finishArrayOptions(ArrayOptions& array, std::vector<int>& sensors, bool sensorsGiven)
{
    // Without --array the other two options have nothing to apply to, so either of them alone is
    // an error.
    if (!array.enabled()) {
        if (!array.mountErrors.empty())
            return "--mount-error needs --array FILE";
        if (array.waveSid != 0)
            return "--wave needs --array FILE";
        return {};
    }
    sensor_array::MountingLoad load = sensor_array::loadMountingFile(array.file);
    // All load errors are joined into one line, e.g. errors "a" and "b" become "a; b".
    if (!load.errors.empty()) {
        std::string text = load.errors.front();
        for (std::size_t i = 1; i < load.errors.size(); ++i)
            text += "; " + load.errors[i]; // one line: the caller puts the program's name before it
        return text;
    }
    // The mounting must be stored before the checks below, which look SIDs up in it.
    array.mounting = std::move(load.mounting);
    auto mounted = [&](int sid) { return array.mounting.sensor(sid) != nullptr; };
    // A reference SID of 0 is reported as a file that mounts no sensor.
    if (array.mounting.referenceSid() == 0)
        return array.file + ": no sensor is mounted";
    for (const MountError& m : array.mountErrors)
        if (!mounted(m.sid))
            return "--mount-error: SID " + std::to_string(m.sid) + " is not in " + array.file;
    if (array.waveSid != 0 && !mounted(array.waveSid))
        return "--wave: SID " + std::to_string(array.waveSid) + " is not in " + array.file;
    // Without --sensors the list becomes every mounted SID in ascending order, e.g. a file
    // mounting 4 and 2 gives {2, 4}. A list given with --sensors is kept as it is and checked
    // below.
    if (!sensorsGiven) {
        sensors.clear();
        for (int sid = 1; sid <= kSensorCount; ++sid)
            if (mounted(sid))
                sensors.push_back(sid);
    }
    // When the list was just built this check always passes, so it can only fail on a --sensors
    // list.
    for (int sid : sensors)
        if (!mounted(sid))
            return "--sensors: sensor " + std::to_string(sid) + " is not in " + array.file;
    return {};
}

const char* arrayUsageText()
{
    return "Sensor array (one world around the vehicle):\n"
           "  --array FILE           simulate the sensors of a mounting file (SID x_m y_m yaw_deg\n"
           "                         [name] per line): one world of moving objects, each sensor\n"
           "                         reporting those in its field of view, in its own frame\n"
           "  --mount-error SID:YAW[:DX:DY]\n"
           "                         mount that sensor off its planned pose by YAW degrees (and\n"
           "                         DX, DY metres); may be given once per sensor\n"
           "  --wave SID             put an object 0.5 m in front of that sensor for 1.5 s every 4 s\n"
           "\n";
}

} // namespace radar_sim
