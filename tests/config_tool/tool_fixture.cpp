/*
 * Sets up a private world for one configuration-tool test. The constructor points the channel
 * configuration file and the runtime folder at a temporary folder through this process's
 * environment. hold opens channels in this process and keeps their handles, and the destructor
 * closes every one of them. startTool launches the program with no arguments and no extra
 * environment entries. frameFromBlock polls a bus node for a standard frame whose id falls inside
 * a block of 16 ids.
 */
#include "tool_fixture.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

const char* configToolPath()
{
    return KELVANORE_CONFIG_TOOL_PATH;
}

ToolWorld::ToolWorld()
{
    // The tool inherits both; this process needs them too, to hold channels.
    ::setenv("KELVANORE_CAN_CONFIG", m_folder.file("can.conf").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", m_folder.path().c_str(), 1);
}

ToolWorld::~ToolWorld()
{
    for (CanHandle handle : m_held)
        INIL2_close_channel(handle);
}

void ToolWorld::writeFile(const std::string& name, const std::string& text)
{
    std::ofstream(m_folder.file(name)) << text;
}

std::string ToolWorld::readFile(const std::string& name) const
{
    std::ifstream file(m_folder.file(name));
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

void ToolWorld::hold(const std::string& channelName)
{
    CanHandle handle = -1;
    // On failure the handle is not stored, so the destructor closes only channels that really
    // opened.
    if (INIL2_initialize_channel(&handle, channelName.c_str()) != 0)
        throw std::runtime_error("cannot hold " + channelName + ": " + canl2::lastErrorText());
    m_held.push_back(handle);
}

std::unique_ptr<ToolProcess> ToolWorld::startTool(ToolProcess::Console console)
{
    return std::make_unique<ToolProcess>(configToolPath(), std::vector<std::string>{}, std::vector<std::string>{},
                                         console);
}

bool frameFromBlock(canl2::BusNode& node, std::uint32_t blockStart)
{
    // The clock is checked only between receives, each of which waits up to 1000, so the loop can
    // run past the deadline by one receive.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ToolProcess::kHangGuardMs);
    canl2::Frame frame;
    while (std::chrono::steady_clock::now() < deadline) {
        // Extended frames, frames outside the block and statuses other than Ok are skipped. With
        // blockStart 0x310, ids 0x310 to 0x31F match and 0x320 does not.
        if (node.receive(frame, 1000) == canl2::NodeStatus::Ok && !frame.extended && frame.id >= blockStart &&
            frame.id < blockStart + 16)
            return true;
    }
    return false;
}
