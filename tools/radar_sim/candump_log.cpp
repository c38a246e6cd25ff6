#include "tools/radar_sim/candump_log.h"

#include <cerrno>
#include <cstring>

namespace radar_sim {

std::string formatCandumpLine(std::int64_t epochMicroseconds, const std::string& interfaceName, const SimFrame& frame)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    char stamp[48];
    std::snprintf(stamp, sizeof stamp, "(%lld.%06lld) ", static_cast<long long>(epochMicroseconds / 1000000),
                  static_cast<long long>(epochMicroseconds % 1000000));
    char id[16];
    if (frame.extended)
        std::snprintf(id, sizeof id, "%08X#", frame.id & 0x1FFFFFFFu);
    else
        std::snprintf(id, sizeof id, "%03X#", frame.id & 0x7FFu);

    std::string line = stamp + interfaceName + " " + id;
    const unsigned length = frame.length > 8 ? 8u : frame.length;
    if (frame.remote) {
        line += 'R';
        if (length > 0) // candump only writes the length of a remote frame when it is not 0
            line += kHex[length];
        return line;
    }
    for (unsigned i = 0; i < length; ++i) {
        line += kHex[frame.data[i] >> 4];
        line += kHex[frame.data[i] & 0xF];
    }
    return line;
}

CandumpLog::~CandumpLog()
{
    std::string ignored;
    close(ignored);
}

bool CandumpLog::open(const std::string& path, std::string& errorText)
{
    std::string ignored;
    close(ignored);
    m_file = std::fopen(path.c_str(), "w");
    if (!m_file) {
        errorText = path + ": " + std::strerror(errno);
        return false;
    }
    m_failed = false;
    m_errno = 0;
    return true;
}

bool CandumpLog::write(std::int64_t epochMicroseconds, const std::string& interfaceName, const SimFrame& frame)
{
    if (!m_file || m_failed)
        return false;
    const std::string line = formatCandumpLine(epochMicroseconds, interfaceName, frame) + '\n';
    if (std::fwrite(line.data(), 1, line.size(), m_file) != line.size()) {
        m_failed = true;
        m_errno = errno;
    }
    return !m_failed;
}

bool CandumpLog::close(std::string& errorText)
{
    if (!m_file)
        return true;
    if (std::fclose(m_file) != 0 && !m_failed) {
        m_failed = true;
        m_errno = errno;
    }
    m_file = nullptr;
    if (m_failed)
        errorText = std::strerror(m_errno);
    return !m_failed;
}

} // namespace radar_sim
