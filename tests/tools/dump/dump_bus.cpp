/*
 * Reads candump logs and texts into TimedFrame lists, and runs kelvanore-dump as a child process
 * on a private virtual bus. The DumpBus constructor picks unique bus and channel names, writes a
 * channel configuration tying the channel to that bus in its temporary folder, and joins the bus
 * as the test's node. startDump must come before waitUntilDumpListens, which uses both the started
 * process and the node to send markers until the dump prints one. The dump's standard error goes
 * to dump.err, which dumpErrors reads back.
 */
#include "dump_bus.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include "canl2/bus_node.h"
#include "canlog/log_reader.h"
#include "unique_name.h"

namespace {


template <typename Input>
std::vector<TimedFrame> framesOf(Input& in, const std::string& name)
{
    std::vector<TimedFrame> frames;
    canlog::LogReader reader(in);
    // Entries are collected until End. A malformed line is reported and skipped, and any other
    // non-entry result is reported and ends the reading.
    for (canlog::ReadResult read; (read = reader.next()) != canlog::ReadResult::End;) {
        if (read != canlog::ReadResult::Entry) {
            ADD_FAILURE() << name << ":" << reader.problemLine() << ": " << reader.problem();
            if (read != canlog::ReadResult::Malformed)
                break;
            continue;
        }
        frames.push_back({reader.entry().microseconds, reader.entry().frame, reader.entry().interface});
    }
    return frames;
}

} // namespace

std::vector<TimedFrame> framesOfLog(const std::string& path)
{
    canlog::LogSource source;
    std::string error;
    if (!source.open(path, error)) {
        ADD_FAILURE() << error;
        return {};
    }
    return framesOf(source.bytes(), path);
}

std::vector<TimedFrame> framesOfText(const std::string& text)
{
    // Empty text yields no frames without opening a stream, as fmemopen may refuse a size of zero.
    if (text.empty())
        return {};
    std::FILE* in = ::fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    std::vector<TimedFrame> frames = framesOf(in, "output");
    std::fclose(in);
    return frames;
}

DumpBus::DumpBus()
{
    m_bus = uniqueName("dumptest");
    // Channels are held by name across processes, so the channel is private too.
    m_channel = uniqueName("dump");
    // The configuration names both unique values, so it can only be written once they exist.
    m_config.emplace(m_folder.path(), "channels.conf", "virtual " + m_channel + " " + m_bus + " 0 0 1 fifo=65536\n");
    std::string error;
    m_node = canl2::BusNode::openVirtual(m_bus, error);
    if (!m_node)
        ADD_FAILURE() << "cannot join " << m_bus << ": " << error;
}

DumpBus::~DumpBus() = default;

ChildProcess& DumpBus::startDump(const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv{KELVANORE_DUMP_BIN, m_channel};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ChildOptions options;
    options.input = ChildStream::null();
    options.output = ChildStream::pipe();
    options.error = ChildStream::file(m_folder.file("dump.err"));
    m_dump = std::make_unique<ChildProcess>(argv, options);
    return *m_dump;
}

void DumpBus::waitUntilDumpListens()
{
    canl2::Frame marker;
    marker.id = kMarkerId;
    marker.dlc = 1;
    const std::string printed = m_channel + " " + "7FE#";
    // The wait totals about kHangGuardMs: one marker per attempt, each followed by up to 100 ms of
    // reading. The ASSERTs here return only from this helper, not from the calling test.
    for (int attempt = 0; attempt < kHangGuardMs / 100; ++attempt) {
        ASSERT_EQ(m_node->send(marker), canl2::NodeStatus::Ok) << m_node->errorText();
        // Each wait only paces the markers: a dump that is slow to start gets more of them.
        if (m_dump->readUntil([&](const std::string& out) { return out.find(printed) != std::string::npos; }, 100))
            return;
        ASSERT_TRUE(m_dump->running()) << "kelvanore-dump ended: " << dumpErrors();
    }
    FAIL() << "kelvanore-dump printed no marker; it said: " << dumpErrors();
}

std::string DumpBus::dumpErrors() const
{
    return readWholeFile(m_folder.file("dump.err"));
}
