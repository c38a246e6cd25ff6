#pragma once
// A private world for one run of the Configuration Tool: a temporary folder with the channel
// configuration and the scripts, its own channel-lock folder, channels held by this test
// process (so the tool sees them open), and the tool started on pipes or a terminal.

#include "canl2/bus_node.h"
#include "canl2/canl2.h"
#include "temp_dir.h"
#include "tool_process.h"

#include <memory>
#include <string>
#include <vector>

class ToolWorld {
public:
    ToolWorld();
    ~ToolWorld(); // releases held channels; the folder goes with its TempDir
    ToolWorld(const ToolWorld&) = delete;
    ToolWorld& operator=(const ToolWorld&) = delete;

    // can.conf, a script, or any other file, relative to the folder.
    void writeFile(const std::string& name, const std::string& text);
    std::string readFile(const std::string& name) const;
    const std::string& folder() const { return m_folder.path(); }

    // Takes a channel in this process, as another application would.
    void hold(const std::string& channelName);

    std::unique_ptr<ToolProcess> startTool(ToolProcess::Console console = ToolProcess::Console::Pipes);

private:
    TempDir m_folder;
    std::vector<CanHandle> m_held;
};

// Waits (with a hang guard) for a frame from the block of SID n: 0x300 + 16 n … + 15.
bool frameFromBlock(canl2::BusNode& node, std::uint32_t blockStart);

// Path of the program under test, set by the build.
const char* configToolPath();
