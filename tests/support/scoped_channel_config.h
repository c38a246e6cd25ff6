#pragma once
// A channel configuration of one test: KELVANORE_CAN_CONFIG names a file with the given text while
// the object lives. When it ends it also removes the files of the virtual buses the text names,
// which a bus whose last node was killed would otherwise leave in /dev/shm. Bus names in it are
// meant to be the test's own (see uniqueName in the canl2 tests).

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "temp_dir.h"

class ScopedChannelConfig {
public:
    // The file "channels.conf" in a temporary folder of its own, with `files` (name, text) beside it.
    explicit ScopedChannelConfig(const std::string& text,
                                 const std::vector<std::pair<std::string, std::string>>& files = {});
    // The file `fileName` in `folder`, which the caller owns (relative names in the text are found
    // from there).
    ScopedChannelConfig(const std::string& folder, const std::string& fileName, const std::string& text);
    ~ScopedChannelConfig();
    ScopedChannelConfig(const ScopedChannelConfig&) = delete;
    ScopedChannelConfig& operator=(const ScopedChannelConfig&) = delete;

    const std::string& path() const { return m_path; }
    const std::string& folder() const { return m_folder; }
    // A path beside the configuration file.
    std::string file(const std::string& name) const { return m_folder + "/" + name; }
    // Writes a file beside the configuration; returns its path.
    std::string write(const std::string& name, const std::string& text) const;

private:
    std::optional<TempDir> m_ownFolder; // when the caller names no folder
    std::string m_folder;
    std::string m_path;
    std::vector<std::string> m_buses;
};
