#include "scoped_channel_config.h"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <sstream>

#include "canl2/channel_config.h"
#include "canl2/virtual_bus.h"
#include "canl2/virtual_bus_file.h"

namespace {

// The bus of every "virtual <channel> <bus> ..." line.
std::vector<std::string> virtualBusesNamedIn(const std::string& text)
{
    std::vector<std::string> buses;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string driver, channel, bus;
        if (words >> driver >> channel >> bus && driver == "virtual" && canl2::isValidBusName(bus))
            buses.push_back(bus);
    }
    return buses;
}

// Removes the bus file unless a node still lives on it: the last node of a bus removes the file
// as it leaves, but a node whose process was killed never leaves. Whatever else a test left at the
// bus's name (a link, a folder) is no bus and goes too.
void removeAbandonedBus(const std::string& bus)
{
    const std::string path = canl2::virtualBusPath(bus);
    struct stat status{};
    if (::lstat(path.c_str(), &status) != 0)
        return;
    if (S_ISREG(status.st_mode)) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        bool alive = false;
        for (std::size_t slot = 0; fd >= 0 && slot < canl2::kVirtualBusMaxNodes && !alive; ++slot)
            alive = canl2::nodeSlotAlive(fd, slot);
        if (fd >= 0)
            ::close(fd);
        if (alive)
            return;
    }
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

} // namespace

ScopedChannelConfig::ScopedChannelConfig(const std::string& text,
                                         const std::vector<std::pair<std::string, std::string>>& files)
    : ScopedChannelConfig(std::string(), "channels.conf", text)
{
    for (const auto& [name, content] : files)
        write(name, content);
}

ScopedChannelConfig::ScopedChannelConfig(const std::string& folder, const std::string& fileName,
                                         const std::string& text)
    : m_buses(virtualBusesNamedIn(text))
{
    if (folder.empty())
        m_folder = m_ownFolder.emplace().path();
    else
        m_folder = folder;
    m_path = file(fileName);
    write(fileName, text);
    ::setenv(canl2::kConfigVariable, m_path.c_str(), 1);
}

ScopedChannelConfig::~ScopedChannelConfig()
{
    ::unsetenv(canl2::kConfigVariable);
    for (const std::string& bus : m_buses)
        removeAbandonedBus(bus);
}

std::string ScopedChannelConfig::write(const std::string& name, const std::string& text) const
{
    const std::string path = file(name);
    writeTextFile(path, text);
    return path;
}
