/*
 * Reads a mounting file line by line into a Mounting plus a list of errors that name the file and
 * line. Each line is split into words after its # comment is removed. Parser picks the vehicle,
 * reference or sensor handler by the first word; each handler checks its fields, reports through
 * error() and changes nothing on a failure. finish() checks what only the whole file shows,
 * whether the reference sensor is mounted. loadMountingFile() screens the path before parsing and
 * falls back to lineMounting() when it cannot read the file.
 */
#include "array/mounting.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace sensor_array {

namespace {

// Distance between neighbouring sensors in lineMounting().
constexpr double kLineSpacingMetres = 1.0;

bool parseDouble(const std::string& text, double& value)
{
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // The whole text must be one finite number. "1.5m", "inf" and "nan" fail, and so does "+1.5",
    // since from_chars accepts no leading plus.
    return ec == std::errc() && ptr == end && std::isfinite(value);
}

bool parseInt(const std::string& text, int& value)
{
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end;
}

std::vector<std::string> wordsOf(const std::string& line)
{
    // Everything from the first # on is dropped before splitting on whitespace, so a comment-only
    // line gives no words.
    std::istringstream in(line.substr(0, line.find('#')));
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

// The name: everything after the fourth field, as written (inner spaces kept).
std::string nameAfterFields(const std::string& line, const std::vector<std::string>& words)
{
    const std::string content = line.substr(0, line.find('#'));
    std::size_t at = 0;
    // Each search starts where the previous field ended, so repeated values such as "2 1 1 0" find
    // successive occurrences. Example: "2 1 1 0 rear left" gives "rear left".
    for (int field = 0; field < 4; ++field)
        at = content.find(words[field], at) + words[field].size();
    const std::size_t first = content.find_first_not_of(" \t\r", at);
    if (first == std::string::npos)
        return {};
    return content.substr(first, content.find_last_not_of(" \t\r") + 1 - first);
}

class Parser {
public:
    explicit Parser(const std::string& name) : m_name(name) { m_load.mounting.source = name; }

    void line(const std::string& text)
    {
        // Counted before the empty check, so blank and comment lines keep error line numbers equal
        // to the file's.
        ++m_line;
        const std::vector<std::string> words = wordsOf(text);
        if (words.empty())
            return;
        if (words[0] == "vehicle")
            vehicle(words);
        else if (words[0] == "reference")
            reference(words);
        else
            sensor(text, words);
    }

    MountingLoad finish()
    {
        Mounting& m = m_load.mounting;
        // Checked only at the end, because the reference line may come before that sensor's line.
        // Reset to 0 so that referenceSid() falls back to the lowest mounted SID.
        if (m.reference != 0 && m.sensor(m.reference) == nullptr) {
            error(m_referenceLine, "reference SID " + std::to_string(m.reference) + " has no mounting line");
            m.reference = 0;
        }
        return std::move(m_load);
    }

private:
    void error(int line, const std::string& what) { m_load.errors.push_back(m_name + ":" + std::to_string(line) + ": " + what); }

    bool number(const std::string& text, const char* field, double limit, double& value)
    {
        if (!parseDouble(text, value)) {
            error(m_line, "bad number \"" + text + "\" for " + field);
            return false;
        }
        // The limit holds in both directions: with 100 m, -120 is refused as well as 120.
        if (std::abs(value) > limit) {
            std::ostringstream out;
            out << field << " " << text << " is out of range (at most " << limit << " either way)";
            error(m_line, out.str());
            return false;
        }
        return true;
    }

    bool sid(const std::string& text, int& value)
    {
        // A non-integer and an integer outside the valid sensors give the same message.
        if (!parseInt(text, value) || !isValidSensor(value)) {
            error(m_line, "unknown SID \"" + text + "\" (sensors are 1 to 9)");
            return false;
        }
        return true;
    }

    void vehicle(const std::vector<std::string>& words)
    {
        if (words.size() != 3) {
            error(m_line, "expected: vehicle length_m width_m");
            return;
        }
        VehicleOutline outline;
        if (!number(words[1], "length_m", kMaxMountingMetres, outline.length)
            || !number(words[2], "width_m", kMaxMountingMetres, outline.width))
            return;
        if (outline.length <= 0 || outline.width <= 0) {
            error(m_line, "the vehicle's length and width must be above 0");
            return;
        }
        // Checked after the values, so a malformed first vehicle line does not block a later valid
        // one. The first valid line is kept.
        if (m_vehicleLine != 0) {
            error(m_line, "the vehicle is given twice (first at line " + std::to_string(m_vehicleLine) + ")");
            return;
        }
        m_vehicleLine = m_line;
        m_load.mounting.vehicle = outline;
    }

    void reference(const std::vector<std::string>& words)
    {
        int value = 0;
        if (words.size() != 2) {
            error(m_line, "expected: reference SID");
            return;
        }
        if (!sid(words[1], value))
            return;
        if (m_referenceLine != 0) {
            error(m_line, "the reference is given twice (first at line " + std::to_string(m_referenceLine) + ")");
            return;
        }
        m_referenceLine = m_line;
        m_load.mounting.reference = value;
    }

    void sensor(const std::string& text, const std::vector<std::string>& words)
    {
        if (words.size() < 4) {
            error(m_line, "expected: SID x_m y_m yaw_deg [name], or vehicle or reference");
            return;
        }
        int value = 0;
        SensorMount mount;
        // Stops at the first bad field, so each line reports at most one error.
        if (!sid(words[0], value) || !number(words[1], "x_m", kMaxMountingMetres, mount.pose.x)
            || !number(words[2], "y_m", kMaxMountingMetres, mount.pose.y)
            || !number(words[3], "yaw_deg", 360.0, mount.pose.yawDeg))
            return;
        if (m_sensorLines[value - 1] != 0) {
            error(m_line, "SID " + words[0] + " is listed twice (first at line " + std::to_string(m_sensorLines[value - 1]) + ")");
            return;
        }
        m_sensorLines[value - 1] = m_line;
        // Any yaw within ±360 is accepted, then brought into normalisedDegrees()'s range.
        mount.pose.yawDeg = normalisedDegrees(mount.pose.yawDeg);
        mount.name = nameAfterFields(text, words);
        m_load.mounting.sensors[value - 1] = std::move(mount);
    }

    std::string m_name;
    int m_line = 0;
    int m_vehicleLine = 0;
    int m_referenceLine = 0;
    // The line of each SID's first valid entry. 0 means not seen yet, because lines count from 1.
    std::array<int, kSensorCount> m_sensorLines{};
    MountingLoad m_load;
};

} // namespace

int Mounting::referenceSid() const
{
    if (reference != 0)
        return reference;
    // Without an explicit reference, the lowest mounted SID is used.
    for (int sid = 1; sid <= kSensorCount; ++sid)
        if (sensors[sid - 1])
            return sid;
    return 0;
}

MountingLoad parseMounting(std::istream& in, const std::string& name)
{
    Parser parser(name);
    for (std::string line; std::getline(in, line);)
        parser.line(line);
    return parser.finish();
}

MountingLoad loadMountingFile(const std::string& path)
{
    // Every refusal still gives a usable mounting, the line of lineMounting(), with one error that
    // names the path.
    auto refused = [&](const std::string& why) {
        MountingLoad load;
        load.mounting = lineMounting();
        load.errors.push_back(path + ": " + why);
        return load;
    };
    std::error_code error;
    // The error_code form does not throw. A missing path leaves exists() false, skips both checks
    // and reaches the open, which reports it.
    const auto status = std::filesystem::status(path, error);
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
        return refused("not a regular file"); // a FIFO or a device would never end
    if (std::filesystem::exists(status) && std::filesystem::file_size(path, error) > kMaxMountingFileBytes)
        return refused("too large for a mounting file (at most " + std::to_string(kMaxMountingFileBytes) + " bytes)");
    std::ifstream in(path);
    if (!in)
        return refused(std::string("cannot open: ") + std::strerror(errno));
    MountingLoad load = parseMounting(in, path);
    // bad() is set by a failed read, not by reaching the end, so a normal end of file adds no
    // error.
    if (in.bad())
        load.errors.push_back(path + ": cannot read: " + std::strerror(errno));
    return load;
}

std::string defaultMountingPath(const char* arrayVariable, const char* channelFile)
{
    if (arrayVariable != nullptr && *arrayVariable != '\0')
        return arrayVariable;
    if (channelFile == nullptr || *channelFile == '\0')
        return {};
    // A bare file name has an empty parent, which gives array.conf relative to the working
    // directory.
    const std::filesystem::path beside = std::filesystem::path(channelFile).parent_path() / "array.conf";
    std::error_code error;
    // Any error from the check counts as no file.
    return std::filesystem::is_regular_file(beside, error) ? beside.string() : std::string();
}

Mounting lineMounting()
{
    Mounting mounting;
    for (int sid = 1; sid <= kSensorCount; ++sid)
        mounting.sensors[sid - 1] = SensorMount{{0.0, (sid - 5) * kLineSpacingMetres, 0.0}, {}};
    return mounting;
}

} // namespace sensor_array
