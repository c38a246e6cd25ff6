/*
 * Turns a text script into the events a channel reads, the failures its calls return and a file
 * that records what it sends. openScriptedDriver reads the file, parseScript turns each line into
 * version data, a failure code per call, a sends path, or a list item (a bus event, or an
 * await-send marker), and then the sends file is opened. At run time, read() hands out the items
 * in order under m_mutex. An await-send item holds the list until send() has counted one more send
 * than the markers already passed, and send() and cancel() wake a waiting read through m_changed.
 */
#include "canl2/scripted_driver.h"

#include "canl2/text_fields.h"
#include "canl2/time_stamp.h"
#include "platform/std_streams.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace canl2 {
namespace {

constexpr std::size_t kMaxScriptBytes = std::size_t{64} << 20; // far beyond any test script; stops /dev/zero

struct FrameKind {
    std::string_view word;
    int result;
    bool extended;
    bool remote;
};

// Maps a line's first word to the read result and frame flags; each ack word has the same flags as
// its plain kind. The remote kinds read no data bytes, because they pass withData as !remote.
constexpr std::array<FrameKind, 8> kFrameKinds{{
    {"std-data", kStdData, false, false},
    {"std-remote", kStdRemote, false, true},
    {"ext-data", kExtData, true, false},
    {"ext-remote", kExtRemote, true, true},
    {"ack-std-data", kStdDataAck, false, false},
    {"ack-std-remote", kStdRemoteAck, false, true},
    {"ack-ext-data", kExtDataAck, true, false},
    {"ack-ext-remote", kExtRemoteAck, true, true},
}};

struct CallName {
    std::string_view name;
    Call call;
};

// The only calls a "fail" line may name; a name not listed here is refused as a script error.
constexpr std::array<CallName, 5> kCallNames{{
    {"INIL2_initialize_channel", Call::InitializeChannel},
    {"CANL2_initialize_fifo_mode", Call::InitializeFifoMode},
    {"CANL2_send_data", Call::SendData},
    {"CANL2_get_version", Call::GetVersion},
    {"INIL2_close_channel", Call::CloseChannel},
}};

// Takes exactly two hex digits in either case: "7f" gives 7*16+15 = 127, while "7" and "7fa" give
// nullopt. Two digits never exceed 0xFF, so the cast loses nothing.
std::optional<std::uint8_t> parseHexByte(std::string_view text)
{
    if (text.size() != 2)
        return std::nullopt;
    unsigned value = 0;
    for (const char c : text) {
        value <<= 4;
        if (c >= '0' && c <= '9')
            value |= static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            value |= static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            value |= static_cast<unsigned>(c - 'A' + 10);
        else
            return std::nullopt;
    }
    return static_cast<std::uint8_t>(value);
}

// Parses "<id> <dlc> <bytes...>" (bytes only when withData) into frame; returns an error text.
std::string parseFrameFields(std::vector<std::string_view> fields, bool withData, Frame& frame)
{
    if (fields.size() < 2)
        return "expected <id> <dlc>";
    const auto id = parseUnsigned(fields[0]);
    const auto dlc = parseUnsigned(fields[1]);
    // The identifier limit follows frame.extended, so the caller must set the flags before
    // calling.
    if (!id || *id > (frame.extended ? 0x1FFFFFFFu : 0x7FFu))
        return "bad identifier '" + std::string(fields[0]) + "'";
    if (!dlc || *dlc > 8)
        return "bad length '" + std::string(fields[1]) + "' (0 … 8)";
    frame.id = *id;
    frame.dlc = static_cast<std::uint8_t>(*dlc);
    // A remote frame has a length but no bytes, so it takes exactly two fields; "5 2 0A FF" with
    // data gives id 5, dlc 2 and two bytes.
    const std::size_t bytes = withData ? *dlc : 0;
    if (fields.size() != 2 + bytes)
        return "expected " + std::to_string(bytes) + " data bytes";
    for (std::size_t i = 0; i < bytes; ++i) {
        const auto value = parseHexByte(fields[2 + i]);
        if (!value)
            return "bad data byte '" + std::string(fields[2 + i]) + "' (two hex digits)";
        frame.data[i] = *value;
    }
    return {};
}

// "dir/x.txt" gives "dir", "/x.txt" gives "/", and "x.txt" gives ".".
std::string directoryOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string resolve(const std::string& path, const std::string& directory)
{
    // Empty and absolute paths stay as they are; any other path is joined to directory.
    return path.empty() || path[0] == '/' ? path : directory + "/" + path;
}

class ScriptedDriver final : public Driver {
public:
    // The driver owns sendsFd and closes it when destroyed.
    ScriptedDriver(Script script, int sendsFd) : m_script(std::move(script)), m_sendsFd(sendsFd) {}
    ~ScriptedDriver() override
    {
        if (m_sendsFd >= 0)
            ::close(m_sendsFd);
    }

    ReadStatus read(BusEvent& event, int timeoutMs) override
    {
        std::unique_lock lock(m_mutex);
        // An await-send item is ready only when sends outnumber the markers already passed. Two
        // sends made before two markers therefore let both markers pass at once. Once the script
        // is used up, nothing is ready until cancel(), so read() never reports an end.
        auto ready = [&] {
            if (m_cancelled)
                return true;
            if (m_next >= m_script.items.size())
                return false;
            const ScriptItem& item = m_script.items[m_next];
            return !item.awaitSend || m_sends > m_sendsAwaited;
        };
        for (;;) {
            // Each pass waits up to timeoutMs afresh, including the pass after an await-send
            // marker.
            if (timeoutMs < 0)
                m_changed.wait(lock, ready);
            else if (!m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready))
                return ReadStatus::TimedOut;
            if (m_cancelled)
                return ReadStatus::Cancelled;
            const ScriptItem& item = m_script.items[m_next++];
            if (item.awaitSend) {
                ++m_sendsAwaited;
                continue;
            }
            event = item.event;
            // Without a t= field, the stamp is the moment of reading.
            if (!item.fixedTimeStamp)
                event.frame.timeStamp = microsecondsNow();
            return ReadStatus::Event;
        }
    }

    int send(const Frame& frame) override
    {
        // The scripted failure is checked first, so a failing send writes nothing and counts for
        // no await-send.
        if (const int failure = scriptedFailure(Call::SendData, "CANL2_send_data"); failure != 0)
            return failure;
        const std::string line = formatSentFrame(frame) + "\n";
        // The write happens outside the lock; a short or failed write returns kErrorDriver and the
        // send is not counted.
        if (m_sendsFd >= 0 && ::write(m_sendsFd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
            m_error = m_script.sendsPath + ": " + std::strerror(errno);
            return kErrorDriver;
        }
        // The count changes under the lock so that a read waiting on an await-send marker sees it
        // when it wakes.
        std::lock_guard lock(m_mutex);
        ++m_sends;
        m_changed.notify_all();
        return 0;
    }

    void cancel() override
    {
        std::lock_guard lock(m_mutex);
        m_cancelled = true;
        m_changed.notify_all();
    }

    // Each lifecycle call returns 0 unless the script has a "fail" line for it.
    int opened() override { return scriptedFailure(Call::InitializeChannel, "INIL2_initialize_channel"); }
    int enteringFifoMode() override { return scriptedFailure(Call::InitializeFifoMode, "CANL2_initialize_fifo_mode"); }
    int version(VersionInfo& version) override
    {
        // The version is filled in even when the script makes this call fail.
        version = m_script.version;
        return scriptedFailure(Call::GetVersion, "CANL2_get_version");
    }
    int closing() override { return scriptedFailure(Call::CloseChannel, "INIL2_close_channel"); }

private:
    // The code the script makes `call` fail with, its text in errorText(); 0 when it does not.
    int scriptedFailure(Call call, const char* name)
    {
        const auto it = m_script.failures.find(call);
        if (it == m_script.failures.end())
            return 0;
        m_error = std::string("scripted failure of ") + name;
        return it->second;
    }

    const Script m_script;
    const int m_sendsFd;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // Index of the next item read() hands out; m_sends minus m_sendsAwaited is the number of sends
    // no marker has used yet.
    std::size_t m_next = 0;
    std::uint64_t m_sends = 0;
    std::uint64_t m_sendsAwaited = 0;
    bool m_cancelled = false;
};

} // namespace

ScriptResult parseScript(std::string_view text, const std::string& scriptPath)
{
    ScriptResult result;
    Script& script = result.script;
    // The default sends file sits next to the script, with ".sends" appended to its path; a
    // "sends" line replaces it.
    script.sendsPath = scriptPath + ".sends";
    const std::string directory = directoryOf(scriptPath);
    result.ok = forEachLine(text, [&](std::size_t lineNumber, std::vector<std::string_view> f) {
        // Records the error as path:line and returns false, which forEachLine's result carries
        // into result.ok.
        auto fail = [&](const std::string& what) {
            result.error = scriptPath + ":" + std::to_string(lineNumber) + ": " + what;
            return false;
        };
        const std::string_view word = f[0];
        if (word == "version") {
            std::uint32_t values[5];
            if (f.size() != 6)
                return fail("expected: version <software> <firmware> <hardware> <fifth> <chip>");
            for (std::size_t i = 0; i < 5; ++i) {
                const auto value = parseUnsigned(f[i + 1]);
                if (!value)
                    return fail("bad number '" + std::string(f[i + 1]) + "'");
                values[i] = *value;
            }
            script.version = {values[0], values[1], values[2], values[3], values[4]};
            return true;
        }
        if (word == "fail") {
            if (f.size() != 3)
                return fail("expected: fail <call> <code>");
            const CallName* found = nullptr;
            for (const auto& entry : kCallNames)
                if (entry.name == f[1])
                    found = &entry;
            if (found == nullptr)
                return fail("no call '" + std::string(f[1]) + "' can be made to fail here");
            const auto code = parseSigned(f[2]);
            if (!code || *code == 0)
                return fail("failure code must be a non-zero number: '" + std::string(f[2]) + "'");
            // A later "fail" line for the same call replaces the earlier code.
            script.failures[found->call] = *code;
            return true;
        }
        if (word == "sends") {
            if (f.size() != 2)
                return fail("expected: sends <file>");
            // A relative sends path is taken from the script's directory, not from the working
            // directory.
            script.sendsPath = resolve(std::string(f[1]), directory);
            return true;
        }
        if (word == "await-send") {
            if (f.size() != 1)
                return fail("await-send takes nothing");
            ScriptItem item;
            item.awaitSend = true;
            script.items.push_back(item);
            return true;
        }

        ScriptItem item;
        // A trailing t=<n> fixes the stamp and is removed before the frame fields are counted. In
        // "std-data 5 1 0A t=1000", the frame fields are "5 1 0A".
        if (f.back().starts_with("t=")) {
            const auto stamp = parseUnsigned(f.back().substr(2));
            if (!stamp)
                return fail("bad time stamp '" + std::string(f.back()) + "'");
            item.fixedTimeStamp = true;
            item.event.frame.timeStamp = *stamp;
            f.pop_back();
            if (f.empty())
                return fail("a time stamp needs a read result before it");
        }
        BusEvent& event = item.event;
        const std::vector<std::string_view> rest(f.begin() + 1, f.end());
        bool known = false;
        // The matching kind sets the result and the flags before the fields are parsed, so the
        // identifier check uses the right limit.
        for (const auto& kind : kFrameKinds) {
            if (kind.word != word)
                continue;
            known = true;
            event.result = kind.result;
            event.frame.extended = kind.extended;
            event.frame.remote = kind.remote;
            if (const auto problem = parseFrameFields(rest, !kind.remote, event.frame); !problem.empty())
                return fail(problem);
        }
        if (!known) {
            if (word == "bus-state") {
                const auto state = rest.size() == 1 ? parseSigned(rest[0]) : std::nullopt;
                if (!state)
                    return fail("expected: bus-state <state>");
                event.result = kBusStateChange;
                event.busState = *state;
            } else if (word == "error-frame" || word == "nothing") {
                if (!rest.empty())
                    return fail(std::string(word) + " takes nothing");
                event.result = word == "nothing" ? kNothing : kErrorFrame;
            } else if (word == "result") {
                const auto code = rest.empty() ? std::nullopt : parseSigned(rest[0]);
                if (!code)
                    return fail("expected: result <code> [<id> <dlc> <bytes...>]");
                event.result = *code;
                if (rest.size() > 1) {
                    const std::vector<std::string_view> frameFields(rest.begin() + 1, rest.end());
                    if (const auto problem = parseFrameFields(frameFields, true, event.frame); !problem.empty())
                        return fail(problem);
                }
            } else {
                return fail("unknown line '" + std::string(word) + "'");
            }
        }
        script.items.push_back(item);
        return true;
    });
    return result;
}

// Writes one text line per sent frame: an extended data frame with id 0x1AB, dlc 2 and bytes 01 FF
// gives "ext-data 0x1AB 2 01 FF". Remote frames get no bytes, and at most 8 bytes are written.
std::string formatSentFrame(const Frame& frame)
{
    std::string line = frame.extended ? "ext-" : "std-";
    line += frame.remote ? "remote" : "data";
    char number[32];
    std::snprintf(number, sizeof number, " 0x%X %u", frame.id, static_cast<unsigned>(frame.dlc));
    line += number;
    if (!frame.remote)
        for (std::size_t i = 0; i < frame.dlc && i < 8; ++i) {
            std::snprintf(number, sizeof number, " %02X", frame.data[i]);
            line += number;
        }
    return line;
}

std::unique_ptr<Driver> openScriptedDriver(const ChannelSpec& spec, std::string& error)
{
    // A relative target is taken from the channel's base directory, or from the working directory
    // when no base directory is given.
    const std::string path = resolve(spec.target, spec.baseDirectory.empty() ? "." : spec.baseDirectory);
    const auto text = readWholeFile(path, kMaxScriptBytes, error);
    if (!text) {
        error = "script of channel '" + spec.name + "': " + error;
        return nullptr;
    }
    auto parsed = parseScript(*text, path);
    if (!parsed.ok) {
        error = parsed.error;
        return nullptr;
    }
    // The sends file is opened only after the script parses, so a bad script creates no file.
    // Appending keeps the lines that earlier runs wrote.
    const int sendsFd = platform::aboveStandardStreams(
        ::open(parsed.script.sendsPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (sendsFd < 0) {
        error = parsed.script.sendsPath + ": " + std::strerror(errno);
        return nullptr;
    }
    return std::make_unique<ScriptedDriver>(std::move(parsed.script), sendsFd);
}

} // namespace canl2
